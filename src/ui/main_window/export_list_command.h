#pragma once

#include <QString>

#include <string>
#include <vector>

#include "discovery/device_info.h"

class MessageBoxService;
class QWidget;
class SaveFileChooser;

// Action > Export List...: the listed devices saved as CSV (the columns and quoting of
// korvadesk-cli scan --format csv), in UTF-8, at a path the operator chooses.
class ExportListCommand {
public:
    ExportListCommand(SaveFileChooser& chooser, MessageBoxService& messages)
        : m_chooser(chooser), m_messages(messages) {}

    // Asks for the path and writes the file; a cancelled choice writes nothing. True when
    // a file was written.
    bool run(const std::vector<DeviceInfo>& devices, QWidget* parent);

    // The file's bytes: texts as the list shows them (bytes that are not UTF-8 become
    // replacement marks), fields a spreadsheet would run as a formula neutralised.
    static std::string FileText(const std::vector<DeviceInfo>& devices);

private:
    SaveFileChooser& m_chooser;
    MessageBoxService& m_messages;
};
