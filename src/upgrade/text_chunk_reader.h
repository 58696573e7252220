#pragma once

#include <cstddef>
#include <cstdio>

// Reads a file as a text-mode read delivers it: every CR LF arrives as a single LF
// (also when the pair straddles two reads); a lone CR stays. Each read fills the
// room it is given unless the file ends first.
class TextChunkReader {
public:
    explicit TextChunkReader(std::FILE* file) : m_file(file) {}

    // Bytes placed in out (0 at end of file or after a read error).
    std::size_t read(char* out, std::size_t room);
    bool failed() const { return m_file == nullptr || std::ferror(m_file) != 0; }

private:
    std::FILE* m_file;
};
