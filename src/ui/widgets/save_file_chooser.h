#pragma once

#include <QString>

#include <optional>

class QWidget;

// Asks where to save a file; the platform's file dialog in the application, a fake in tests.
class SaveFileChooser {
public:
    virtual ~SaveFileChooser() = default;
    // The chosen path, or std::nullopt when the operator cancelled.
    virtual std::optional<QString> choose(QWidget* parent, const QString& caption,
                                          const QString& suggestedPath, const QString& filter) = 0;
};

// QFileDialog::getSaveFileName: the desktop's own dialog where there is one. It asks
// before replacing an existing file.
class PlatformSaveFileChooser final : public SaveFileChooser {
public:
    std::optional<QString> choose(QWidget* parent, const QString& caption,
                                  const QString& suggestedPath, const QString& filter) override;
};
