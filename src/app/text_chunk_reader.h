#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Reads a file as a text-mode read delivers it: every CR LF arrives as a single LF
// (also when the pair straddles two reads); a lone CR stays.
class TextChunkReader {
public:
    explicit TextChunkReader(std::FILE* file) : m_file(file) {}

    // A block read: fills the room it is given unless the file ends first. Bytes placed
    // in out (0 at end of file or after a read error).
    std::size_t read(char* out, std::size_t room);
    // A line read (fgets): up to room characters, ending after the first LF. False when
    // nothing was left to read.
    bool readLine(std::string& out, std::size_t room);
    // A whole line, however long, without its end: the LF (a CR LF folded), or a CR that
    // is the file's last byte. False when nothing was left to read.
    bool readWholeLine(std::string& out);
    bool failed() const { return m_file == nullptr || std::ferror(m_file) != 0; }

private:
    // The next character with CR LF folded into LF, or EOF.
    int next();

    std::FILE* m_file;
};
