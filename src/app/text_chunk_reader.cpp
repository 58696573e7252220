#include "app/text_chunk_reader.h"

int TextChunkReader::next() {
    int c = std::getc(m_file);
    if (c == '\r') {
        const int following = std::getc(m_file);
        if (following == '\n')
            c = '\n';
        else if (following != EOF)
            std::ungetc(following, m_file);
    }
    return c;
}

std::size_t TextChunkReader::read(char* out, std::size_t room) {
    if (!m_file) return 0;
    std::size_t n = 0;
    while (n < room) {
        const int c = next();
        if (c == EOF) break;
        out[n++] = char(c);
    }
    return n;
}

bool TextChunkReader::readLine(std::string& out, std::size_t room) {
    out.clear();
    if (!m_file) return false;
    while (out.size() < room) {
        const int c = next();
        if (c == EOF) break;
        out += static_cast<char>(c);
        if (c == '\n') break;
    }
    return !out.empty();
}

bool TextChunkReader::readWholeLine(std::string& out) {
    if (!readLine(out, std::string::npos)) return false;
    // A line ends in CR only where the file does: a CR before anything else stays inside.
    if (out.back() == '\n' || out.back() == '\r') out.pop_back();
    return true;
}
