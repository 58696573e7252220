#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QStringList>

class QWidget;

// Dialog units of a font: a horizontal unit is a quarter of the average character
// width, a vertical unit an eighth of the character height, so that a dialog laid
// out in them keeps its proportions at any font.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    int x(int units) const;
    int y(int units) const;
    QSize size(int width, int height) const { return {x(width), y(height)}; }
    QRect rect(int left, int top, int width, int height) const {
        return {x(left), y(top), x(width), y(height)};
    }

    double averageCharWidth() const { return m_averageWidth; }
    int charHeight() const { return m_height; }

private:
    double m_averageWidth;
    int m_height;
};

// The first of the families that the system has, at the given size; the
// application's default family when it has none of them.
QFont DialogFont(const QStringList& families, int pointSize);

// Places a control at a rectangle given in dialog units, grown to its size hint
// where that is larger (set growToHint false for lists and other scrolling controls).
void PlaceControl(QWidget* control, const DialogUnits& units, int left, int top, int width,
                  int height, bool growToHint = true);

// Gives the dialog its size in dialog units, or more where its controls reach
// further (plus a margin of the left/top gap), and fixes it.
void FixDialogSize(QWidget* dialog, const DialogUnits& units, int width, int height);
