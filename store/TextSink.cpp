/*
 * Moves collected text and raw file contents into one output file, remembering a failed write
 * instead of stopping at it.
 */
#include "store/TextSink.h"

namespace {
constexpr size_t kBlockSize = 1 << 20;
}

void CTextSink::Flush(bool force) {
    if (m_text.empty() || (!force && m_text.size() < kBlockSize)) {
        return;
    }
    if (m_file == nullptr ||
        std::fwrite(m_text.data(), 1, m_text.size(), m_file) != m_text.size()) {
        m_failed = true;
    }
    m_text.clear();
}

void CTextSink::CopyFrom(std::FILE* from) {
    // Text collected earlier must reach the file first, or it would land after the copied bytes.
    Flush(true);
    if (m_file == nullptr) {
        return;
    }
    std::string block(kBlockSize, '\0');
    size_t read = 0;
    while ((read = std::fread(block.data(), 1, block.size(), from)) > 0) {
        if (std::fwrite(block.data(), 1, read, m_file) != read) {
            m_failed = true;
        }
    }
    if (std::ferror(from)) {
        m_failed = true;
    }
}
