// The station's list of terminals allowed to log in: serial numbers with
// their pass phrases. Pass phrases are kept only as salted PBKDF2-SHA256
// hashes, in a file of mode 0600 beside the station's configuration. The
// file is re-read whenever it changes, so edits take effect at the next
// login without a restart. A file that cannot be read lets no terminal in;
// lines that cannot be used are logged and left out. Writers take turns
// through a lock file beside the list and never rewrite a list with lines
// they could not read, so no line is ever lost.
#pragma once

#include "server/CredentialsFormat.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

class CTerminalCredentials {
public:
    static constexpr size_t kMaxPassPhrase = 16; // the login record's field
    // Iterations for new entries: 200 checks take about a sixth of a second
    // on one core. Each entry keeps its own count, so it can be raised later.
    static constexpr int kIterations = 2000;
    // A larger list (about 140,000 terminals) is refused unread: every
    // login waits while the list is read.
    static constexpr size_t kMaxListBytes = 16 * 1024 * 1024;

    explicit CTerminalCredentials(const std::string& path);

    // "$HOME/.kovrin_server_terminals".
    static std::string DefaultPath();
    // A pass phrase the list can hold: 1 to 16 bytes, no zero byte or line break.
    static bool IsValidPassPhrase(const std::string& passPhrase);

    // True when the serial is listed with this pass phrase. Every answer
    // runs the hash: an unlisted serial with a dummy salt and the standard
    // iteration count, so a refusal does not tell whether it is listed.
    bool Check(uint32_t serial, const std::string& passPhrase);
    // Adds the terminal or replaces its pass phrase; false when the pass
    // phrase is not valid, the file has problems or cannot be written.
    bool Add(uint32_t serial, const std::string& passPhrase);
    // False when the serial is not listed, the file has problems or cannot
    // be written.
    bool Remove(uint32_t serial);
    // Listed serial numbers, ascending; lines that cannot be used are left out.
    std::vector<uint32_t> List();
    // What the last operation found wrong, one message each naming the file:
    // why it cannot be read or written, or a line that cannot be used.
    std::vector<std::string> Problems();
    // PBKDF2 iterations run so far by this object.
    uint64_t HashIterations() const { return m_hashIterations; }
    const std::string& Path() const { return m_path; }

private:
    struct CFileStamp {
        int error = 0; // of stat
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec mtime = {};
        timespec ctime = {}; // a change of mode alone moves only this one
        bool operator==(const CFileStamp& other) const;
    };

    CFileStamp StampOf() const;
    void ReloadIfChangedLocked();
    void LoadLocked();
    // Logs the read problems once each time they change, and when they are gone.
    void ReportLocked();
    // Reads the file afresh under the writers' lock, lets change edit the
    // entries and writes them; false when change returns false or the file
    // has problems or cannot be written.
    bool ChangeLocked(const std::function<bool(CCredentialMap&)>& change);
    bool Hash(const std::string& passPhrase, const uint8_t* salt, int iterations, uint8_t* hash);

    std::string m_path;
    std::mutex m_mutex;
    CCredentialMap m_entries;
    std::string m_readError;             // why the file cannot be read; empty when it can
    std::vector<std::string> m_badLines; // "line 3: why"
    std::string m_writeError;            // why the last change was not written
    std::string m_reported;              // the read problems last logged
    CFileStamp m_loaded;
    bool m_everLoaded = false;
    std::atomic<uint64_t> m_hashIterations{0};
};
