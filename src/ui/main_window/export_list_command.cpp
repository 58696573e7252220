#include "ui/main_window/export_list_command.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "app/message_box_service.h"
#include "app/private_file.h"
#include "inventory/device_csv.h"
#include "ui/widgets/save_file_chooser.h"

namespace {

constexpr char kCaption[] = QT_TRANSLATE_NOOP("ExportListCommand", "Export List");
constexpr char kFilter[] =
    QT_TRANSLATE_NOOP("ExportListCommand", "CSV files (*.csv);;All files (*)");
constexpr char kSuggestedName[] = "devices.csv";

}  // namespace

std::string ExportListCommand::FileText(const std::vector<DeviceInfo>& devices) {
    return DevicesAsCsv(devices, [](const std::string& bytes) {
        const QByteArray utf8 =
            QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toUtf8();
        return SpreadsheetSafe(utf8.toStdString());
    });
}

bool ExportListCommand::run(const std::vector<DeviceInfo>& devices, QWidget* parent) {
    const std::optional<QString> path =
        m_chooser.choose(parent, QCoreApplication::translate("ExportListCommand", kCaption),
                         QDir::current().filePath(QString::fromLatin1(kSuggestedName)),
                         QCoreApplication::translate("ExportListCommand", kFilter));
    if (!path) return false;
    const std::string file = QFile::encodeName(*path).toStdString();
    if (!ReplacePrivateFile(file, FileText(devices))) {
        m_messages.show(
            QCoreApplication::translate("ExportListCommand", "Could not save the list to %1.")
                .arg(*path)
                .toStdString());
        return false;
    }
    return true;
}
