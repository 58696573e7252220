#include "upgrade/product_type_table.h"

#include <algorithm>
#include <utility>

#include "app/profile_edit.h"
#include "upgrade/password_protection.h"

namespace {

// A protected password is far longer than the room its clear text is read with.
constexpr std::size_t kStoredPasswordRoom = 4096;

std::string cut(std::string text, std::size_t capacity) {
    if (capacity == 0) return {};
    if (text.size() > capacity - 1) text.resize(capacity - 1);
    return text;
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool SameProductTypeName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

std::size_t PutIndexName(std::vector<std::string>& names, const std::string& name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (SameProductTypeName(names[i], name)) {
            names[i] = name;
            return i;
        }
    names.push_back(name);
    return names.size() - 1;
}

ProductTypeTable::ProductTypeTable(ProfileFile file) : m_file(std::move(file)) {}

std::vector<std::string> ProductTypeTable::readIndex() const {
    std::vector<std::string> names;
    // One read of the section: a hand-edited Count must not cost a pass over the file per key.
    const ProfileSection index = m_file.readSection(kProductTypeSection);
    const int count = std::min(index.readInt(kProductTypeCountKey, -1), kMaxProductTypeCount);
    for (int i = 0; i < count; ++i)
        names.push_back(index.readString(kProductTypeKeyPrefix + std::to_string(i), kMissingValue,
                                         kProductTypeRoom));
    return names;
}

bool ProductTypeTable::writeIndex(const std::vector<std::string>& names) {
    ProfileEdit edit(m_file);
    bool ok = m_file.removeSection(kProductTypeSection);
    ok = m_file.writeString(kProductTypeSection, kProductTypeCountKey,
                            std::to_string(names.size())) &&
         ok;
    for (std::size_t i = 0; i < names.size(); ++i)
        ok = m_file.writeString(kProductTypeSection, kProductTypeKeyPrefix + std::to_string(i),
                                names[i]) &&
             ok;
    // Half an index (a Count with some of its keys) is never saved.
    return ok && edit.commit();
}

bool ProductTypeTable::writeEntry(const std::string& name, const std::string& SwVer,
                                  const std::string& ServerIP, const std::string& UserName,
                                  const std::string& PassWord, const std::string& FileName,
                                  std::string* whyNot) {
    const std::optional<std::string> sealed = ProtectPassword(PassWord, whyNot);
    // Without a key nothing is written: an entry without its password would be sent as such.
    if (!sealed) return false;
    ProfileEdit edit(m_file);
    bool ok = m_file.removeSection(name);
    ok = m_file.writeString(name, "P_Type", name) && ok;
    ok = m_file.writeString(name, "SwVer", SwVer) && ok;
    ok = m_file.writeString(name, "HwVer", kFixedHwVer) && ok;
    ok = m_file.writeString(name, "ServerIP", ServerIP) && ok;
    ok = m_file.writeString(name, "UserName", UserName) && ok;
    ok = m_file.writeString(name, "PassWord", *sealed) && ok;
    ok = m_file.writeString(name, "FileType", kFixedFileType) && ok;
    ok = m_file.writeString(name, "FileName", FileName) && ok;
    // A half-written entry (P_Type without the rest) would count as configured.
    return ok && edit.commit();
}

ProductTypeEntry ProductTypeTable::readEntry(const std::string& name, std::size_t capacity) const {
    // One read of the section: every key from one save.
    const ProfileSection section = m_file.readSection(name);
    auto read = [&](const char* key) { return section.readString(key, kMissingValue, capacity); };
    ProductTypeEntry entry;
    entry.name = name;
    entry.P_Type = read("P_Type");
    entry.SwVer = read("SwVer");
    entry.HwVer = read("HwVer");
    entry.ServerIP = read("ServerIP");
    entry.UserName = read("UserName");
    const std::string stored = section.readString("PassWord", kMissingValue, kStoredPasswordRoom);
    if (std::optional<std::string> clear = UnprotectPassword(stored, &entry.passwordProblem)) {
        entry.PassWord = cut(std::move(*clear), capacity);
    } else {
        entry.PassWord = cut(kMissingValue, capacity);
        entry.passwordUnreadable = true;
    }
    entry.FileType = read("FileType");
    entry.FileName = read("FileName");
    return entry;
}

bool ProductTypeTable::deleteEntry(const std::string& name) {
    return m_file.removeSection(name);
}

bool ProductTypeTable::isConfigured(const std::string& name) const {
    return m_file.readString(name, "P_Type", kUnconfiguredProductType, kUpgradeConfigRoom) !=
           kUnconfiguredProductType;
}
