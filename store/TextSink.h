// Text on its way into a file: collected in a buffer and written in large
// blocks, with the first write error kept.
#pragma once

#include <cstdio>
#include <string>

class CTextSink {
public:
    explicit CTextSink(std::FILE* file) : m_file(file) {}

    // Where writers append their text.
    std::string& Text() { return m_text; }
    // Writes the collected text once it is large, or always when forced.
    void Flush(bool force = false);
    // Copies the rest of `from`, read from its current position.
    void CopyFrom(std::FILE* from);
    bool Failed() const { return m_failed; }

private:
    std::FILE* m_file;
    std::string m_text;
    bool m_failed = false;
};
