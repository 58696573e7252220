#include "upgrade/product_type_input.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_case_name.h"

namespace {

struct NameCase {
    const char* name;
    std::string input;
    const char* refusal;  // nullptr: accepted
};

class ProductTypeNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ProductTypeNameTest, RefusesWhatWouldBreakTheFileOrAFileName) {
    const NameCase& c = GetParam();
    const std::optional<std::string> refusal = ProductTypeNameRefusal(c.input);
    if (c.refusal)
        EXPECT_EQ(refusal, std::string(c.refusal));
    else
        EXPECT_EQ(refusal, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProductTypeNameTest,
    ::testing::Values(
        NameCase{"plain", "X1", nullptr}, NameCase{"thirty one", std::string(31, 'n'), nullptr},
        NameCase{"thirty two", std::string(32, 'n'),
                 "Product Type is too long: at most 31 characters."},
        // Counted in bytes: the reads keep 31 bytes.
        NameCase{"utf8 beyond 31 bytes", std::string(15, 'n') + std::string(8, '\xC3') + "\xA9",
                 nullptr},
        NameCase{"utf8 32 bytes", std::string(16, '\xC3') + std::string(16, '\xA9'),
                 "Product Type is too long: at most 31 characters."},
        NameCase{"inner blank and dots", "Type A.2-b", nullptr},
        NameCase{"equals inside", "A=B", nullptr}, NameCase{"semicolon inside", "A;B", nullptr},
        NameCase{"bracket open", "[A", nullptr},
        NameCase{"empty", "", "Product Type can not be empty."},
        NameCase{"blanks only", "   ", "Product Type can not be empty."},
        NameCase{"closing bracket", "A]B", "Product Type can not contain \"]\"."},
        NameCase{"closing bracket first", "]A", "Product Type can not contain \"]\"."},
        NameCase{"equals first", "=A", "Product Type can not begin with \"=\"."},
        NameCase{"semicolon after blank", " ;A", "Product Type can not begin with \";\"."},
        NameCase{"line feed", "A\nB",
                 "Product Type can not contain a line break or another control character."},
        NameCase{"carriage return", "A\r",
                 "Product Type can not contain a line break or another control character."},
        NameCase{"tab", "A\tB",
                 "Product Type can not contain a line break or another control character."},
        NameCase{"delete", "A\x7F",
                 "Product Type can not contain a line break or another control character."},
        NameCase{"zero", std::string("A\0B", 3),
                 "Product Type can not contain a line break or another control character."},
        NameCase{"slash", "A/B", "Product Type can not contain \"/\"."},
        NameCase{"unconfigured marker", "-1",
                 "Product Type can not be \"-1\": it marks a product type without settings."},
        NameCase{"marker inside", "-10", nullptr},
        NameCase{"index section", "producttype",
                 "Product Type can not be \"ProductType\": setup.ini keeps other settings under "
                 "that name."},
        NameCase{"scan section", " Scan Setting",
                 "Product Type can not be \"Scan Setting\": setup.ini keeps other settings under "
                 "that name."},
        NameCase{"leading blank", " X1", "Product Type can not begin or end with a blank."},
        NameCase{"trailing tab", "X1\t",
                 "Product Type can not contain a line break or another control character."},
        NameCase{"trailing blank", "X1 ", "Product Type can not begin or end with a blank."},
        NameCase{"batch section", "BATCH UPGRADE SETTING",
                 "Product Type can not be \"Batch Upgrade Setting\": setup.ini keeps other "
                 "settings under that name."}),
    [](const auto& info) { return TestCaseName(info.param.name); });

TEST(ProductTypeValueTest, RefusesLongValuesAndControlCharacters) {
    EXPECT_EQ(ProductTypeValueRefusal("Software Version", std::string(32, 'v'), kMaxSwVerLength),
              std::nullopt);
    EXPECT_EQ(ProductTypeValueRefusal("Software Version", std::string(33, 'v'), kMaxSwVerLength),
              "Software Version is too long: at most 32 characters.");
    EXPECT_EQ(
        ProductTypeValueRefusal("Upgrade File Name", std::string(65, 'f'), kMaxFileNameLength),
        "Upgrade File Name is too long: at most 64 characters.");
    EXPECT_EQ(ProductTypeValueRefusal("User name", "a\nb", kMaxUserNameLength),
              "User name can not contain a line break or another control character.");
    EXPECT_EQ(ProductTypeValueRefusal("User name", "", kMaxUserNameLength), std::nullopt);
}

}  // namespace
