// A small file of the user's own (mode 0600), read whole and replaced whole.
// A replacement goes to a fresh file in the same folder that is synced and
// then renamed over the old one, so a reader sees the old text or the new,
// never a mix, and a crash leaves one of the two.
#pragma once

#include <cstddef>
#include <string>

struct CFileText {
    enum class EState { kMissing, kRead, kUnreadable };
    EState state = EState::kMissing;
    std::string text;  // when kRead
    std::string error; // why, when kUnreadable
};

// Anything but a regular file of at most maxBytes is unreadable, and a FIFO
// or device in its place is refused at once rather than waited on.
CFileText ReadPrivateFile(const std::string& path, size_t maxBytes);
// Why the file could not be replaced, or empty when it was.
std::string ReplacePrivateFile(const std::string& path, const std::string& text);
