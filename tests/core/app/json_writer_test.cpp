#include "app/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// The command line's JSON as the library prints it (ASCII, bad bytes replaced).
std::string LibraryDump(const Json& value, int indent) {
    return value.dump(indent, ' ', true, Json::error_handler_t::replace);
}

void Write(JsonWriter& writer, const Json& value) {
    switch (value.type()) {
        case Json::value_t::object:
            writer.beginObject();
            for (const auto& [name, member] : value.items()) {
                writer.key(name);
                Write(writer, member);
            }
            writer.endObject();
            break;
        case Json::value_t::array:
            writer.beginArray();
            for (const Json& element : value) Write(writer, element);
            writer.endArray();
            break;
        case Json::value_t::string: writer.string(value.get_ref<const std::string&>()); break;
        case Json::value_t::boolean: writer.boolean(value.get<bool>()); break;
        case Json::value_t::number_integer: writer.number(value.get<std::int64_t>()); break;
        case Json::value_t::null: writer.null(); break;
        default: FAIL() << "no such value in the command line's output";
    }
}

std::string Written(const Json& value, int indent) {
    std::string out;
    JsonWriter writer(out, indent);
    Write(writer, value);
    return out;
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
        out += ' ';
    }
    return out;
}

struct HostileText {
    const char* name;
    std::string bytes;
};

// Texts a device may send: every escape, broken and overlong sequences, surrogates, the
// end of the code space, sequences cut off at the end and bytes that restart one.
const std::vector<HostileText>& HostileTexts() {
    static const std::vector<HostileText> texts = {
        {"empty", ""},
        {"plain", "KV-200 1.4.2"},
        {"quote_and_backslash", "a\"b\\c\"\\"},
        {"named_escapes", "\b\t\n\f\r"},
        {"other_controls", std::string("\x00\x01\x07\x0B\x0E\x1B\x1F", 7)},
        {"zero_inside", std::string("ab\0cd", 5)},
        {"delete", "\x7F"},
        {"latin1_e_acute_alone", "caf\xE9"},
        {"utf8_two_bytes", "caf\xC3\xA9"},
        {"utf8_three_bytes", "\xE2\x82\xAC 5"},
        {"utf8_four_bytes", "\xF0\x9F\x98\x80"},
        {"last_code_point", "\xF4\x8F\xBF\xBF"},
        {"past_last_code_point", "\xF4\x90\x80\x80"},
        {"lead_f5", "\xF5\x80\x80\x80"},
        {"overlong_slash", "\xC0\xAF"},
        {"overlong_c1", "\xC1\xBF"},
        {"overlong_three", "\xE0\x80\xAF"},
        {"overlong_four", "\xF0\x80\x80\xAF"},
        {"surrogate_high", "\xED\xA0\x80"},
        {"surrogate_low", "\xED\xBF\xBF"},
        {"before_surrogates", "\xED\x9F\xBF"},
        {"lone_continuation", "\x80"},
        {"continuations", "\x80\xBF\x80"},
        {"cut_two", "ab\xC3"},
        {"cut_three", "ab\xE2\x82"},
        {"cut_four", "ab\xF0\x9F\x98"},
        {"broken_by_ascii", "\xE2\x82" "A"},
        {"broken_by_lead", "\xE2\xC3\xA9"},
        {"broken_by_quote", "\xF0\x9F\"x"},
        {"bom", "\xEF\xBB\xBF"},
        {"noncharacter", "\xEF\xBF\xBF"},
        {"all_ff", "\xFF\xFE\xFF"},
        {"sql", "'); DROP TABLE devices;--"},
        {"json_lookalike", "{\"key\": [1, 2]}\\u0000"},
        {"long", std::string(70000, 'x') + "\xC3\xA9" + std::string(300, '\x01')},
    };
    return texts;
}

TEST(JsonWriterTest, HostileTextsComeOutAsTheLibraryWritesThem) {
    for (const HostileText& text : HostileTexts()) {
        const Json value = text.bytes;
        EXPECT_EQ(Written(value, 2), LibraryDump(value, 2)) << text.name << ": " << Hex(text.bytes);
        Json object = Json::object();
        object[text.bytes] = text.bytes;  // keys are escaped the same way
        EXPECT_EQ(Written(object, 2), LibraryDump(object, 2)) << text.name;
        EXPECT_EQ(Written(object, -1), LibraryDump(object, -1)) << text.name;
    }
}

TEST(JsonWriterTest, RandomBytesComeOutAsTheLibraryWritesThem) {
    // Weighted towards the bytes where UTF-8 goes wrong, so most texts hold broken runs.
    std::mt19937 random(20270104);
    const std::vector<unsigned char> interesting = {0x00, 0x1F, 0x22, 0x5C, 0x7F, 0x80, 0x8F, 0x90,
                                                    0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xED,
                                                    0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 'a'};
    std::uniform_int_distribution<int> length(0, 12);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> pick(0, interesting.size() - 1);
    for (int round = 0; round < 200000; ++round) {
        std::string bytes(static_cast<std::size_t>(length(random)), '\0');
        for (char& c : bytes)
            c = static_cast<char>(random() % 2 ? interesting[pick(random)] : byte(random));
        const Json value = bytes;
        const std::string library = LibraryDump(value, -1);
        const std::string written = Written(value, -1);
        if (written != library) {
            ADD_FAILURE() << Hex(bytes) << "\nwritten: " << written << "\nlibrary: " << library;
            return;
        }
    }
}

TEST(JsonWriterTest, NestingNumbersAndEmptiesAsTheLibraryLaysThemOut) {
    Json tree = Json::object();
    tree["empty_object"] = Json::object();
    tree["empty_array"] = Json::array();
    tree["numbers"] = Json::array({0, -1, 258, std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::max()});
    tree["flags"] = Json::array({true, false, nullptr});
    tree["nested"] = Json::array({Json::object(), Json::array(), Json::array({Json::array({1, 2})}),
                                  Json::object({{"a", Json::object({{"b", Json::array()}})}})});
    tree["text"] = "x";
    const Json cases[] = {tree, Json::array(), Json::object(), Json::array({tree, tree}), Json(7),
                          Json(nullptr)};
    for (const Json& value : cases) {
        for (const int indent : {-1, 0, 2, 4}) {
            EXPECT_EQ(Written(value, indent), LibraryDump(value, indent))
                << "indent " << indent << ": " << LibraryDump(value, -1);
        }
    }
}

}  // namespace
