// The text of the terminal list: a header comment, then one line per
// terminal, "serial iterations salt hash", salt and hash in lower-case hex.
// Reading keeps every line it can use and names every line it cannot.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct CCredentialEntry {
    static constexpr int kSaltSize = 16;
    static constexpr int kHashSize = 32;
    // A line asking for more is refused: one check of 100,000 PBKDF2-SHA256
    // iterations takes about 20 ms on one core, so 200 terminals logging in
    // at once still finish within seconds, far inside the login deadline.
    static constexpr int kMaxIterations = 100000;

    int iterations = 0;
    uint8_t salt[kSaltSize] = {};
    uint8_t hash[kHashSize] = {};
};

using CCredentialMap = std::map<uint32_t, CCredentialEntry>;

struct CParsedCredentials {
    CCredentialMap entries;
    std::vector<std::string> badLines; // "line 3: why", in file order
};

CParsedCredentials ParseCredentials(const std::string& text);
std::string FormatCredentials(const CCredentialMap& entries);
// A serial number as the list and the tool write it: 1 to 10 decimal
// digits, at most 4294967295.
bool ParseSerialNumber(const std::string& text, uint32_t& serial);
