#include "upgrade/product_type_input.h"

#include <algorithm>
#include <array>

#include "upgrade/product_type_table.h"

namespace {

bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), IsControl);
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Sections of setup.ini that other settings own: a product type of that name would replace them.
constexpr std::array<std::string_view, 3> kReservedSections{kProductTypeSection, "Scan Setting",
                                                            "Batch Upgrade Setting"};

}  // namespace

std::optional<std::string> ProductTypeNameRefusal(std::string_view name) {
    if (TrimBlanks(name).empty()) return "Product Type can not be empty.";
    if (name.size() > kMaxProductTypeNameLength)
        return "Product Type is too long: at most 31 characters.";
    if (HasControl(name))
        return "Product Type can not contain a line break or another control character.";
    // Classic profile readers end a section name at its first "]".
    if (name.find(']') != std::string_view::npos) return "Product Type can not contain \"]\".";
    const char first = TrimBlanks(name).front();
    if (first == '=' || first == ';')
        return std::string("Product Type can not begin with \"") + first + "\".";
    // The name is also the configuration file's name in the working directory.
    if (name.find('/') != std::string_view::npos) return "Product Type can not contain \"/\".";
    // The upgrade reads a missing P_Type as "-1": a product type of that name would be
    // listed, yet never count as configured.
    if (TrimBlanks(name) == kUnconfiguredProductType)
        return std::string("Product Type can not be \"") + kUnconfiguredProductType +
               "\": it marks a product type without settings.";
    for (std::string_view reserved : kReservedSections)
        if (SameNameIgnoringCase(TrimBlanks(name), reserved))
            return "Product Type can not be \"" + std::string(reserved) +
                   "\": setup.ini keeps other settings under that name.";
    // Section names are read without their outer blanks: " X1" would be stored as X1's
    // section while its row and index entry keep the blank.
    if (TrimBlanks(name).size() != name.size())
        return "Product Type can not begin or end with a blank.";
    return std::nullopt;
}

std::optional<std::string> ProductTypeValueRefusal(std::string_view field, std::string_view value,
                                                   std::size_t maxLength) {
    if (value.size() > maxLength)
        return std::string(field) + " is too long: at most " + std::to_string(maxLength) +
               " characters.";
    if (HasControl(value))
        return std::string(field) + " can not contain a line break or another control character.";
    return std::nullopt;
}
