#include "upgrade/upgrade_config.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "app/paths.h"
#include "app/private_file.h"

namespace {

constexpr char kConfigSuffix[] = ".tmp";
constexpr char kLineEnd[] = "\r\n";
// A product type whose plain file name is another working file: "up" + ".tmp" is the batch job
// file.
constexpr char kBatchJobFileStem[] = "up";
// Where an operator enters a product type's settings anew.
constexpr char kWhereToSave[] = "Product Type Setting, or korvadesk-cli product-type set";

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

// A control character that a device's reader could take for the end of a line (CR, LF, and
// the other C0 characters such as VT and FF). A tab is a blank inside a line, as the settings
// file's own reader treats it, and is sent as it is.
bool endsLineToSomeReader(unsigned char c) {
    return c < 0x20 && c != '\t';
}

// The first key of the entry whose value holds a control character, or nullptr.
const char* keyWithControl(const ProductTypeEntry& entry) {
    const std::pair<const char*, const std::string*> values[] = {
        {"P_Type", &entry.P_Type},     {"SwVer", &entry.SwVer},       {"HwVer", &entry.HwVer},
        {"ServerIP", &entry.ServerIP}, {"UserName", &entry.UserName}, {"PassWord", &entry.PassWord},
        {"FileType", &entry.FileType}, {"FileName", &entry.FileName}};
    for (const auto& [key, value] : values)
        for (unsigned char c : *value)
            if (endsLineToSomeReader(c)) return key;
    return nullptr;
}

}  // namespace

std::string UpgradeConfigFileName(const std::string& productType) {
    return (needsEncoding(productType) ? percentEncoded(productType) : productType) + kConfigSuffix;
}

std::string UpgradeConfigPath(const std::string& productType) {
    return WorkingFile(UpgradeConfigFileName(productType));
}

UpgradeConfigResult WriteUpgradeConfigFile(const std::string& productType,
                                           const ProductTypeTable& table) {
    UpgradeConfigResult result;
    if (productType.empty() || !table.isConfigured(productType)) return result;
    result.path = UpgradeConfigPath(productType);
    const ProductTypeEntry entry = table.readEntry(productType, kUpgradeConfigRoom);

    if (entry.passwordUnreadable) {
        result.status = UpgradeConfigStatus::PasswordUnreadable;
        result.refusal = "The FTP password of product type [" + productType +
                         "] cannot be read: " + entry.passwordProblem + ". Enter the password of " +
                         productType + " again (" + kWhereToSave + "); nothing was sent.";
    } else if (const char* key = keyWithControl(entry)) {
        // Each value is one line of the device's file: a CR or LF in one would add lines.
        result.status = UpgradeConfigStatus::ControlCharacter;
        result.refusal = "The " + std::string(key) + " of product type [" + productType +
                         "] in setup.ini holds a line break or another control character. "
                         "Correct it, or save " +
                         productType + " again (" + kWhereToSave + "); nothing was sent.";
    }
    if (!result.refusal.empty()) {
        // No older file of that product type is left for anyone to send.
        ::unlink(result.path.c_str());
        return result;
    }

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

    // Through a temporary file: a link planted at the path is replaced, not written through.
    if (ReplacePrivateFile(result.path, text)) {
        result.status = UpgradeConfigStatus::Written;
    } else {
        result.problem = std::strerror(errno);
        // Never leave a partial or stale file behind for the client to send.
        ::unlink(result.path.c_str());
        result.status = UpgradeConfigStatus::NotWritten;
    }
    return result;
}

std::string WriteUpgradeConfig(const std::string& productType, const ProductTypeTable& table) {
    return WriteUpgradeConfigFile(productType, table).path;
}
