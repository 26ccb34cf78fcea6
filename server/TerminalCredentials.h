// The station's list of terminals allowed to log in: serial numbers with
// their pass phrases. Pass phrases are kept only as salted PBKDF2-SHA256
// hashes, in a file of mode 0600 beside the station's configuration. The
// file is re-read whenever it changes, so edits take effect at the next
// login without a restart.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

class CTerminalCredentials {
public:
    static constexpr size_t kMaxPassPhrase = 16; // the login record's field
    static constexpr int kSaltSize = 16;
    static constexpr int kHashSize = 32;
    // Iterations for new entries: 200 checks take about a sixth of a second
    // on one core. Each entry keeps its own count, so it can be raised later.
    static constexpr int kIterations = 2000;
    static constexpr int kMaxIterations = 10000000;

    explicit CTerminalCredentials(const std::string& path);

    // "$HOME/.kovrin_server_terminals".
    static std::string DefaultPath();
    // A pass phrase the list can hold: 1 to 16 bytes, no zero byte or line break.
    static bool IsValidPassPhrase(const std::string& passPhrase);

    // True when the serial is listed with this pass phrase. Takes about the
    // same time whether or not the serial is listed.
    bool Check(uint32_t serial, const std::string& passPhrase);
    // Adds the terminal or replaces its pass phrase; false when the pass
    // phrase is not valid or the file cannot be written.
    bool Add(uint32_t serial, const std::string& passPhrase);
    // False when the serial is not listed or the file cannot be written.
    bool Remove(uint32_t serial);
    // Listed serial numbers, ascending.
    std::vector<uint32_t> List();
    const std::string& Path() const { return m_path; }

private:
    struct CEntry {
        int iterations;
        uint8_t salt[kSaltSize];
        uint8_t hash[kHashSize];
    };
    struct CFileStamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec mtime = {};
        bool operator==(const CFileStamp& other) const;
    };

    CFileStamp StampOf() const;
    void ReloadIfChangedLocked();
    bool SaveLocked();
    static bool Hash(const std::string& passPhrase, const uint8_t* salt, int iterations,
                     uint8_t* hash);

    std::string m_path;
    std::mutex m_mutex;
    std::map<uint32_t, CEntry> m_entries;
    CFileStamp m_loaded;
    bool m_everLoaded = false;
};
