#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/profile_file.h"

// One product type's upgrade settings: a section of setup.ini named by the product type.
struct ProductTypeEntry {
    std::string name;
    std::string P_Type;
    std::string SwVer;
    std::string HwVer;
    std::string ServerIP;
    std::string UserName;
    std::string PassWord;  // clear text
    std::string FileType;
    std::string FileName;
    // PassWord was stored protected but did not open with this user's key; it reads "error".
    bool passwordUnreadable = false;
    // Why, for the operator ("the key file ... is missing"); empty when it opened.
    std::string passwordProblem;
};

inline constexpr char kProductTypeSection[] = "ProductType";
inline constexpr char kProductTypeCountKey[] = "Count";
inline constexpr char kProductTypeKeyPrefix[] = "key";
inline constexpr char kFixedHwVer[] = "Ver.A";
inline constexpr char kFixedFileType[] = "1";
inline constexpr char kMissingValue[] = "error";
// P_Type as the configuration file reads it: "-1" marks an unconfigured product type.
inline constexpr char kUnconfiguredProductType[] = "-1";

// The most names the index is read with: far more product types than anyone configures,
// so that a hand-edited Count cannot fill memory with "error" rows.
inline constexpr int kMaxProductTypeCount = 4096;

// Room of most reads (31 characters come back) and of the configuration file's reads (63).
inline constexpr std::size_t kProductTypeRoom = 32;
inline constexpr std::size_t kUpgradeConfigRoom = 64;

// True when two product type names name one section (equal without regard to ASCII case).
bool SameProductTypeName(const std::string& a, const std::string& b);

// Puts a saved product type into index names in list order: the position of the first name
// equal to it without regard to case takes its spelling, else it is appended. Returns its
// position.
std::size_t PutIndexName(std::vector<std::string>& names, const std::string& name);

// The product type table: the "ProductType" index plus one section per product type.
// Each write below is one save of the file; a whole change (entry plus index) runs inside
// one ProfileEdit(file()) and so reaches the disk as one save.
class ProductTypeTable {
public:
    explicit ProductTypeTable(ProfileFile file);

    // The names of the index in order (at most kMaxProductTypeCount); empty when it has no
    // Count; a key missing below Count reads "error".
    std::vector<std::string> readIndex() const;
    // Replaces the whole index with these names, in this order.
    bool writeIndex(const std::vector<std::string>& names);

    // Replaces the section of that name with the eight keys; the password is stored protected.
    // When no key can be had for the password nothing is written and false comes back (whyNot,
    // when given, says why): the password is never stored in clear, nor the entry without it.
    bool writeEntry(const std::string& name, const std::string& SwVer, const std::string& ServerIP,
                    const std::string& UserName, const std::string& PassWord,
                    const std::string& FileName, std::string* whyNot = nullptr);

    // Each key with the default "error", cut to capacity - 1 characters; PassWord in clear text.
    ProductTypeEntry readEntry(const std::string& name,
                               std::size_t capacity = kProductTypeRoom) const;

    bool deleteEntry(const std::string& name);

    // True when the section of that name holds a P_Type key.
    bool isConfigured(const std::string& name) const;

    const ProfileFile& file() const { return m_file; }

private:
    ProfileFile m_file;
};
