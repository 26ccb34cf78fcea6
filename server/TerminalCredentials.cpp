#include "server/TerminalCredentials.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <wx/log.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kFileHeader[] = "# kovrin terminal credentials: serial iterations salt hash";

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

bool FromHex(const std::string& text, uint8_t* out, size_t size) {
    if (text.size() != size * 2) {
        return false;
    }
    for (size_t i = 0; i < size; ++i) {
        unsigned value = 0;
        for (int k = 0; k < 2; ++k) {
            const char c = text[i * 2 + static_cast<size_t>(k)];
            unsigned digit;
            if (c >= '0' && c <= '9') {
                digit = static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<unsigned>(c - 'a' + 10);
            } else {
                return false;
            }
            value = value * 16 + digit;
        }
        out[i] = static_cast<uint8_t>(value);
    }
    return true;
}

} // namespace

bool CTerminalCredentials::CFileStamp::operator==(const CFileStamp& other) const {
    return exists == other.exists && device == other.device && inode == other.inode &&
           size == other.size && mtime.tv_sec == other.mtime.tv_sec &&
           mtime.tv_nsec == other.mtime.tv_nsec;
}

CTerminalCredentials::CTerminalCredentials(const std::string& path) : m_path(path) {}

std::string CTerminalCredentials::DefaultPath() {
    const char* home = std::getenv("HOME");
    std::string dir = home != nullptr && *home != '\0' ? home : ".";
    return dir + "/.kovrin_server_terminals";
}

bool CTerminalCredentials::IsValidPassPhrase(const std::string& passPhrase) {
    if (passPhrase.empty() || passPhrase.size() > kMaxPassPhrase) {
        return false;
    }
    return passPhrase.find_first_of(std::string("\0\n\r", 3)) == std::string::npos;
}

bool CTerminalCredentials::Hash(const std::string& passPhrase, const uint8_t* salt, int iterations,
                                uint8_t* hash) {
    return PKCS5_PBKDF2_HMAC(passPhrase.data(), static_cast<int>(passPhrase.size()), salt,
                             kSaltSize, iterations, EVP_sha256(), kHashSize, hash) == 1;
}

CTerminalCredentials::CFileStamp CTerminalCredentials::StampOf() const {
    CFileStamp stamp;
    struct stat info;
    if (::stat(m_path.c_str(), &info) == 0) {
        stamp.exists = true;
        stamp.device = info.st_dev;
        stamp.inode = info.st_ino;
        stamp.size = info.st_size;
        stamp.mtime = info.st_mtim;
    }
    return stamp;
}

void CTerminalCredentials::ReloadIfChangedLocked() {
    const CFileStamp stamp = StampOf();
    if (m_everLoaded && stamp == m_loaded) {
        return;
    }
    m_everLoaded = true;
    m_loaded = stamp;
    m_entries.clear();
    std::FILE* file = std::fopen(m_path.c_str(), "r");
    if (file == nullptr) {
        return;
    }
    char line[512];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        std::istringstream fields(line);
        std::string serialText, saltText, hashText;
        long long serial = -1;
        int iterations = 0;
        if (line[0] == '#' || !(fields >> serial >> iterations >> saltText >> hashText)) {
            continue;
        }
        CEntry entry;
        entry.iterations = iterations;
        if (serial < 0 || serial > 0xFFFFFFFFLL || iterations < 1 || iterations > kMaxIterations ||
            !FromHex(saltText, entry.salt, kSaltSize) ||
            !FromHex(hashText, entry.hash, kHashSize)) {
            continue;
        }
        m_entries[static_cast<uint32_t>(serial)] = entry;
    }
    std::fclose(file);
}

bool CTerminalCredentials::SaveLocked() {
    const std::string temp = m_path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        wxLogMessage("Could not write the terminal list %s: %s", wxString(temp),
                     wxString(std::strerror(errno)));
        return false;
    }
    ::fchmod(fd, 0600);
    std::string text = std::string(kFileHeader) + "\n";
    for (const auto& [serial, entry] : m_entries) {
        text += std::to_string(serial) + " " + std::to_string(entry.iterations) + " " +
                ToHex(entry.salt, kSaltSize) + " " + ToHex(entry.hash, kHashSize) + "\n";
    }
    bool ok = true;
    size_t written = 0;
    while (ok && written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        written += ok ? static_cast<size_t>(n) : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), m_path.c_str()) == 0;
    if (!ok) {
        wxLogMessage("Could not write the terminal list %s: %s", wxString(m_path),
                     wxString(std::strerror(errno)));
        ::unlink(temp.c_str());
        m_everLoaded = false; // re-read what the file really holds
        return false;
    }
    m_loaded = StampOf();
    return true;
}

bool CTerminalCredentials::Check(uint32_t serial, const std::string& passPhrase) {
    CEntry entry;
    bool listed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ReloadIfChangedLocked();
        const auto it = m_entries.find(serial);
        listed = it != m_entries.end();
        if (listed) {
            entry = it->second;
        } else {
            std::memset(&entry, 0, sizeof entry);
            entry.iterations = kIterations;
        }
    }
    // Hash even for an unlisted serial, so the answer takes the same time.
    uint8_t hash[kHashSize];
    if (!Hash(passPhrase, entry.salt, entry.iterations, hash)) {
        return false;
    }
    const bool match = CRYPTO_memcmp(hash, entry.hash, kHashSize) == 0;
    return listed && match && IsValidPassPhrase(passPhrase);
}

bool CTerminalCredentials::Add(uint32_t serial, const std::string& passPhrase) {
    if (!IsValidPassPhrase(passPhrase)) {
        return false;
    }
    CEntry entry;
    entry.iterations = kIterations;
    if (RAND_bytes(entry.salt, kSaltSize) != 1 ||
        !Hash(passPhrase, entry.salt, entry.iterations, entry.hash)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    ReloadIfChangedLocked();
    m_entries[serial] = entry;
    return SaveLocked();
}

bool CTerminalCredentials::Remove(uint32_t serial) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ReloadIfChangedLocked();
    if (m_entries.erase(serial) == 0) {
        return false;
    }
    return SaveLocked();
}

std::vector<uint32_t> CTerminalCredentials::List() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ReloadIfChangedLocked();
    std::vector<uint32_t> serials;
    for (const auto& entry : m_entries) {
        serials.push_back(entry.first);
    }
    return serials;
}
