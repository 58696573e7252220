#include "upgrade/upgrade_config.h"

#include <unistd.h>

#include "app/paths.h"
#include "app/private_file.h"

namespace {

constexpr char kConfigSuffix[] = ".tmp";
constexpr char kLineEnd[] = "\r\n";
// A product type whose plain file name is another working file: "up" + ".tmp" is the batch job
// file.
constexpr char kBatchJobFileStem[] = "up";

bool isPlainByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

bool needsEncoding(const std::string& productType) {
    if (productType == "." || productType == ".." || productType == kBatchJobFileStem) return true;
    for (unsigned char c : productType) {
        // '%' too: an encoded name always holds one and a plain name never does.
        if (c == '/' || c == '%' || c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

std::string percentEncoded(const std::string& productType) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const bool reserved = productType == kBatchJobFileStem;
    std::string name;
    for (std::size_t i = 0; i < productType.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(productType[i]);
        if (isPlainByte(c) && !(i == 0 && (c == '.' || reserved))) {
            name += static_cast<char>(c);
        } else {
            name += '%';
            name += kHex[c >> 4];
            name += kHex[c & 0x0F];
        }
    }
    return name;
}

}  // namespace

std::string UpgradeConfigFileName(const std::string& productType) {
    return (needsEncoding(productType) ? percentEncoded(productType) : productType) + kConfigSuffix;
}

std::string UpgradeConfigPath(const std::string& productType) {
    return WorkingFile(UpgradeConfigFileName(productType));
}

std::string WriteUpgradeConfig(const std::string& productType, const ProductTypeTable& table) {
    if (productType.empty() || !table.isConfigured(productType)) return {};
    const ProductTypeEntry entry = table.readEntry(productType, kUpgradeConfigRoom);

    std::string text;
    auto line = [&text](const std::string& content) { text += content + kLineEnd; };
    line("[equip]");
    line("P_Type=" + entry.P_Type);
    line("SwVer=" + entry.SwVer);
    line("HwVer=" + entry.HwVer);
    line("[FTPServer]");
    line("SeverIP=" + entry.ServerIP);  // the device reads this spelling
    line("UserName=" + entry.UserName);
    line("PassWord=" + entry.PassWord);
    line("FileType=" + entry.FileType);
    line("FileName=" + entry.FileName);

    const std::string path = UpgradeConfigPath(productType);
    // Through a temporary file: a link planted at the path is replaced, not written through.
    const bool written = ReplacePrivateFile(path, text);
    // Never leave a partial or stale file behind for the client to send.
    if (!written) ::unlink(path.c_str());
    return path;
}
