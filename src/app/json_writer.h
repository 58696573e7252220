#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// JSON written as it goes, without building a tree first, in the form the command line
// prints: ASCII only (every other character as \uXXXX, lower-case hex, surrogate pairs past
// U+FFFF), control characters as \b \t \n \f \r or \u00XX, and each byte run that is not
// UTF-8 as one U+FFFD. Pretty form: members on lines of their own indented by `indent`
// spaces a level, "key": value, empty containers as {} and []; indent < 0 gives one line.
//
// The caller keeps the nesting right (a key before each object member, values elsewhere).
class JsonWriter {
public:
    explicit JsonWriter(std::string& out, int indent = 2) : m_out(out), m_indent(indent) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view name);

    void string(std::string_view text);
    void number(std::int64_t value);
    void boolean(bool value);
    void null();

    // What has been written so far, for a caller that passes it on in pieces.
    std::string& out() { return m_out; }

private:
    struct Level {
        bool object = false;
        std::size_t members = 0;
    };
    // Before a value: in an array, its separator and indent; after a key, nothing.
    void beforeValue();
    void newLine(std::size_t depth);
    void close(char bracket);

    std::string& m_out;
    int m_indent;
    std::vector<Level> m_levels;
    bool m_afterKey = false;
};

// text as a JSON string (quotes included), escaped as JsonWriter writes it.
void AppendJsonString(std::string& out, std::string_view text);
