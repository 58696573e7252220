#include "ui/widgets/save_file_chooser.h"

#include <QFileDialog>

std::optional<QString> PlatformSaveFileChooser::choose(QWidget* parent, const QString& caption,
                                                       const QString& suggestedPath,
                                                       const QString& filter) {
    const QString path = QFileDialog::getSaveFileName(parent, caption, suggestedPath, filter);
    if (path.isEmpty()) return std::nullopt;
    return path;
}
