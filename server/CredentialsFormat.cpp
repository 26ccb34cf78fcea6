/*
 * Turns credential text into a map keyed by serial and back. ParseCredentials hands each line that
 * is neither blank nor a comment to ParseLine, which checks the four fields in order and returns
 * the first problem as text; an accepted line becomes an entry, any other a numbered complaint.
 * FormatCredentials writes only entries, so comments and refused lines are lost when parsed text
 * is written back.
 */
#include "server/CredentialsFormat.h"

#include <sstream>

namespace {

// The leading # makes ParseCredentials skip this line on reading.
constexpr char kHeader[] = "# kovrin terminal credentials: serial iterations salt hash";

std::string ToHex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0xF];
    }
    return text;
}

// Gives -1 for anything else, capitals included, so FromHex refuses upper-case text.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

bool FromHex(const std::string& text, uint8_t* out, size_t size) {
    if (text.size() != size * 2) {
        return false;
    }
    for (size_t i = 0; i < size; ++i) {
        const int high = HexDigit(text[i * 2]);
        const int low = HexDigit(text[i * 2 + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // The digits a3 give 10 * 16 + 3 = 163. Bytes before a bad digit stay written in out, so
        // it may be used only on success.
        out[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

bool ParseIterations(const std::string& text, int& iterations) {
    uint32_t value = 0;
    // The range is tested while the value is still unsigned, so the cast to int cannot overflow:
    // 100000 passes, 0 and 100001 do not.
    if (!ParseSerialNumber(text, value) || value < 1 ||
        value > static_cast<uint32_t>(CCredentialEntry::kMaxIterations)) {
        return false;
    }
    iterations = static_cast<int>(value);
    return true;
}

// Why the line cannot be used, or empty when it gave serial and entry.
std::string ParseLine(const std::string& line, uint32_t& serial, CCredentialEntry& entry) {
    std::istringstream stream(line);
    std::vector<std::string> fields;
    for (std::string field; stream >> field;) {
        fields.push_back(field);
    }
    if (fields.size() != 4) {
        return "not the four fields serial, iterations, salt and hash";
    }
    if (!ParseSerialNumber(fields[0], serial)) {
        return "the serial is not a number from 0 to 4294967295";
    }
    if (!ParseIterations(fields[1], entry.iterations)) {
        return "the iteration count is not a number from 1 to " +
               std::to_string(CCredentialEntry::kMaxIterations);
    }
    if (!FromHex(fields[2], entry.salt, CCredentialEntry::kSaltSize)) {
        return "the salt is not " + std::to_string(CCredentialEntry::kSaltSize * 2) + " hex digits";
    }
    if (!FromHex(fields[3], entry.hash, CCredentialEntry::kHashSize)) {
        return "the hash is not " + std::to_string(CCredentialEntry::kHashSize * 2) + " hex digits";
    }
    return {};
}

} // namespace

bool ParseSerialNumber(const std::string& text, uint32_t& serial) {
    // Ten digits reach at most 9999999999, which fits the 64-bit sum; 4294967296 then fails the
    // check below. Leading zeros count towards the ten.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > 0xFFFFFFFFu) {
        return false;
    }
    serial = static_cast<uint32_t>(value);
    return true;
}

CParsedCredentials ParseCredentials(const std::string& text) {
    CParsedCredentials parsed;
    std::map<uint32_t, int> firstLineOf;
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        // Counts skipped lines too, so complaints match the line numbers of the text.
        ++number;
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') {
            continue;
        }
        uint32_t serial = 0;
        CCredentialEntry entry;
        std::string problem = ParseLine(line, serial, entry);
        if (problem.empty() && firstLineOf.count(serial) != 0) {
            // Reported rather than merged: a rewrite would otherwise drop one of them.
            problem = "serial " + std::to_string(serial) + " is already listed on line " +
                      std::to_string(firstLineOf[serial]);
        }
        if (!problem.empty()) {
            parsed.badLines.push_back("line " + std::to_string(number) + ": " + problem);
            continue;
        }
        // Reached by accepted lines only: the first usable line for a serial wins, and a refused
        // one does not block a later good one.
        firstLineOf[serial] = number;
        parsed.entries[serial] = entry;
    }
    return parsed;
}

std::string FormatCredentials(const CCredentialMap& entries) {
    std::string text = std::string(kHeader) + "\n";
    // The map yields ascending serials. Iterations go out unchecked; outside 1 to 100000 the line
    // would be refused on reading.
    for (const auto& [serial, entry] : entries) {
        text += std::to_string(serial) + " " + std::to_string(entry.iterations) + " " +
                ToHex(entry.salt, CCredentialEntry::kSaltSize) + " " +
                ToHex(entry.hash, CCredentialEntry::kHashSize) + "\n";
    }
    return text;
}
