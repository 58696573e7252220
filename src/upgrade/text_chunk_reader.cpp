#include "upgrade/text_chunk_reader.h"

std::size_t TextChunkReader::read(char* out, std::size_t room) {
    if (!m_file) return 0;
    std::size_t n = 0;
    while (n < room) {
        int c = std::getc(m_file);
        if (c == EOF) break;
        if (c == '\r') {
            const int next = std::getc(m_file);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                std::ungetc(next, m_file);
        }
        out[n++] = char(c);
    }
    return n;
}
