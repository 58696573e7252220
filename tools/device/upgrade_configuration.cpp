#include "upgrade_configuration.h"

namespace kvdevice {

UpgradeConfiguration ParseUpgradeConfiguration(std::string_view text) {
    UpgradeConfiguration configuration;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, equals);
        const std::string value(line.substr(equals + 1));
        if (key == "SwVer")
            configuration.SwVer = value;
        else if (key == "SeverIP")
            configuration.SeverIP = value;
        else if (key == "UserName")
            configuration.UserName = value;
        else if (key == "PassWord")
            configuration.PassWord = value;
        else if (key == "FileName")
            configuration.FileName = value;
    }
    return configuration;
}

}  // namespace kvdevice
