// A SIZE reply is a byte count only when it is one: digits, within 64 bits.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "support/test_case_name.h"
#include "preflight/ftp_file_check.h"

namespace {

struct SizeReplyCase {
    std::string name;
    std::string line;
    std::optional<std::uint64_t> size;
};

void PrintTo(const SizeReplyCase& c, std::ostream* out) {
    *out << c.name;
}

class FtpSizeReplyTest : public ::testing::TestWithParam<SizeReplyCase> {};

}  // namespace

TEST_P(FtpSizeReplyTest, ReadsOnlyAPlainByteCount) {
    const SizeReplyCase& c = GetParam();
    EXPECT_EQ(ParseFtpSizeReply(c.line), c.size) << c.line;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, FtpSizeReplyTest,
    ::testing::Values(
        SizeReplyCase{"Plain", "213 20000\r\n", 20000},
        SizeReplyCase{"Zero", "213 0\r\n", 0},
        SizeReplyCase{"NoLineEnd", "213 5", 5},
        SizeReplyCase{"BareNewline", "213 5\n", 5},
        SizeReplyCase{"LeadingZeros", "213 0005\r\n", 5},
        SizeReplyCase{"Largest", "213 18446744073709551615\r\n", UINT64_MAX},
        SizeReplyCase{"OneAboveLargest", "213 18446744073709551616\r\n", std::nullopt},
        SizeReplyCase{"ThirtyDigits", "213 123456789012345678901234567890\r\n", std::nullopt},
        SizeReplyCase{"Negative", "213 -5\r\n", std::nullopt},
        SizeReplyCase{"Plus", "213 +5\r\n", std::nullopt},
        SizeReplyCase{"Hex", "213 0x10\r\n", std::nullopt},
        SizeReplyCase{"WordBefore", "213 size 5\r\n", std::nullopt},
        SizeReplyCase{"WordAfter", "213 5 bytes\r\n", std::nullopt},
        SizeReplyCase{"TrailingBlank", "213 5 \r\n", std::nullopt},
        SizeReplyCase{"Fraction", "213 5.5\r\n", std::nullopt},
        SizeReplyCase{"Empty", "213 \r\n", std::nullopt},
        SizeReplyCase{"NulInside", std::string("213 5\0" "6\r\n", 9), std::nullopt},
        SizeReplyCase{"MultiLineStart", "213-5\r\n", std::nullopt},
        SizeReplyCase{"OtherCode", "550 5\r\n", std::nullopt},
        SizeReplyCase{"CarriageReturnInside", "213 5\r6\r\n", std::nullopt}),
    [](const ::testing::TestParamInfo<SizeReplyCase>& info) {
        return TestCaseName(info.param.name);
    });
