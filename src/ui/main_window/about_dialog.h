#pragma once

#include <QDialog>
#include <QPixmap>

#include <string>

class QLabel;
class QPushButton;

// The About box: the product picture, the application name and the version; a
// double-click on the version line shows or hides the build date and time.
//
// Controls by object name: productLabel, versionLabel, okButton, buildLabel.
class AboutDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kPictureLeft = 10;
    static constexpr int kPictureTop = 0;

    explicit AboutDialog(const QString& appName, QWidget* parent = nullptr);
    explicit AboutDialog(const std::string& appName, QWidget* parent = nullptr)
        : AboutDialog(QString::fromStdString(appName), parent) {}

    bool buildLineShown() const { return m_buildLineShown; }

    // "Version 1.0.7" and "Build time: <date>-<time>".
    static QString versionText();
    static QString buildText();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QPixmap m_picture;
    QLabel* m_productLabel = nullptr;
    QLabel* m_versionLabel = nullptr;
    QLabel* m_buildLabel = nullptr;
    QPushButton* m_okButton = nullptr;
    bool m_buildLineShown = false;
};
