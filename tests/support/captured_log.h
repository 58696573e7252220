#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// A FILE* that writes into memory, for reading back a commentary.
class CapturedLog {
public:
    CapturedLog() : m_file(::open_memstream(&m_buffer, &m_size)) {}
    ~CapturedLog() {
        if (m_file) std::fclose(m_file);
        std::free(m_buffer);
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::FILE* file() const { return m_file; }
    std::string text() {
        std::fflush(m_file);
        return std::string(m_buffer ? m_buffer : "", m_size);
    }

private:
    char* m_buffer = nullptr;
    std::size_t m_size = 0;
    std::FILE* m_file;
};
