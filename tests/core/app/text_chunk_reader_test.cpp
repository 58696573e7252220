#include "app/text_chunk_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Reads a whole file through the reader in chunks of `room`, returning each chunk.
std::vector<std::string> chunksOf(const std::string& raw, std::size_t room) {
    std::FILE* file = std::tmpfile();
    std::fwrite(raw.data(), 1, raw.size(), file);
    std::rewind(file);
    TextChunkReader reader(file);
    std::vector<std::string> chunks;
    std::string buffer(room, '\0');
    while (std::size_t n = reader.read(buffer.data(), room)) chunks.emplace_back(buffer.data(), n);
    EXPECT_FALSE(reader.failed());
    std::fclose(file);
    return chunks;
}

}  // namespace

TEST(TextChunkReader, DeliversCrLfAsLfInFullChunks) {
    // 2500 bytes once converted; the first line's CR is the 1024th byte read and its LF
    // would be the 1025th.
    std::string raw = std::string(1023, 'a') + "\r\n";
    std::string expected = std::string(1023, 'a') + "\n";
    for (int i = 0; i < 36; ++i) {
        std::string line(40, char('b' + i % 20));
        raw += line + "\r\n";
        expected += line + "\n";
    }
    ASSERT_EQ(expected.size(), 2500u);
    ASSERT_GT(raw.size(), 2500u);

    const auto chunks = chunksOf(raw, 1024);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].size(), 1024u);
    EXPECT_EQ(chunks[1].size(), 1024u);
    EXPECT_EQ(chunks[2].size(), 452u);
    EXPECT_EQ(chunks[0] + chunks[1] + chunks[2], expected);
}

TEST(TextChunkReader, JoinsACrLfThatStraddlesTwoReads) {
    // The CR is the 4th byte read, its LF would be the 5th.
    const auto chunks = chunksOf("abc\r\ndef", 4);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0], "abc\n");
    EXPECT_EQ(chunks[1], "def");
}

TEST(TextChunkReader, KeepsLoneCarriageReturns) {
    const auto chunks = chunksOf("a\rb\r\r\nc\r", 1024);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0], "a\rb\r\nc\r");
}

TEST(TextChunkReader, EmptyFileGivesNothing) {
    EXPECT_TRUE(chunksOf("", 1024).empty());
}

namespace {

// Reads a whole file through the reader's line reads of at most `room` characters.
std::vector<std::string> linesOf(const std::string& raw, std::size_t room) {
    std::FILE* file = std::tmpfile();
    std::fwrite(raw.data(), 1, raw.size(), file);
    std::rewind(file);
    TextChunkReader reader(file);
    std::vector<std::string> lines;
    std::string line;
    while (reader.readLine(line, room)) lines.push_back(line);
    EXPECT_FALSE(reader.failed());
    std::fclose(file);
    return lines;
}

}  // namespace

TEST(TextChunkReader, LineReadsEndAfterTheLineFeedOrAtTheRoom) {
    EXPECT_EQ(linesOf("a=1\r\nbb=2\nlast", 99),
              (std::vector<std::string>{"a=1\n", "bb=2\n", "last"}));
    // A line longer than the room goes on in the next read; a CR LF split by the room
    // still arrives as one LF.
    EXPECT_EQ(linesOf("abcdef\r\ngh\r\n", 4), (std::vector<std::string>{"abcd", "ef\n", "gh\n"}));
    EXPECT_EQ(linesOf("abc\r\n", 3), (std::vector<std::string>{"abc", "\n"}));
    // A lone CR stays, and does not end the line.
    EXPECT_EQ(linesOf("a\rb\n\r", 99), (std::vector<std::string>{"a\rb\n", "\r"}));
    EXPECT_TRUE(linesOf("", 99).empty());
}

TEST(TextChunkReader, WholeLineReadsLeaveTheirEndsOut) {
    std::FILE* file = std::tmpfile();
    const std::string raw = std::string(5000, 'x') + "\r\n\na\rb\r\r\nlast\r";
    std::fwrite(raw.data(), 1, raw.size(), file);
    std::rewind(file);
    TextChunkReader reader(file);
    std::vector<std::string> lines;
    std::string line;
    while (reader.readWholeLine(line)) lines.push_back(line);
    EXPECT_FALSE(reader.failed());
    std::fclose(file);
    EXPECT_EQ(lines, (std::vector<std::string>{std::string(5000, 'x'), "", "a\rb\r", "last"}));
}
