/*
 * Answers login checks from an in-memory copy of the credential file. Check and List compare the
 * file's stat stamp with the one from the last load and parse the file again when they differ. Add
 * and Remove go through ChangeLocked, which reloads in any case, edits the map and replaces the
 * file under a lock file. Methods ending in Locked expect the caller to hold m_mutex, which guards
 * the entries, the stamp and the problem texts; the hash runs outside it, so one login's
 * derivation does not hold up another's.
 */
#include "server/TerminalCredentials.h"

#include "protocol/Log.h"
#include "server/FileLock.h"
#include "server/PrivateFileText.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace {

// Bad lines named in one log line; a file of garbage would otherwise flood the log.
constexpr size_t kBadLinesLogged = 5;

} // namespace

// Inode and nanoseconds count too, so a file swapped for another of equal size within the same
// second still shows as changed.
bool CTerminalCredentials::CFileStamp::operator==(const CFileStamp& other) const {
    return error == other.error && device == other.device && inode == other.inode &&
           size == other.size && mtime.tv_sec == other.mtime.tv_sec &&
           mtime.tv_nsec == other.mtime.tv_nsec && ctime.tv_sec == other.ctime.tv_sec &&
           ctime.tv_nsec == other.ctime.tv_nsec;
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
    // The length 3 is needed: built from the literal alone, the string would end at its leading
    // zero byte and the search would match nothing.
    return passPhrase.find_first_of(std::string("\0\n\r", 3)) == std::string::npos;
}

// Called without m_mutex, which is why the counter is atomic. On false the bytes in hash must not
// be used.
bool CTerminalCredentials::Hash(const std::string& passPhrase, const uint8_t* salt, int iterations,
                                uint8_t* hash) {
    m_hashIterations += static_cast<uint64_t>(iterations);
    return PKCS5_PBKDF2_HMAC(passPhrase.data(), static_cast<int>(passPhrase.size()), salt,
                             CCredentialEntry::kSaltSize, iterations, EVP_sha256(),
                             CCredentialEntry::kHashSize, hash) == 1;
}

CTerminalCredentials::CFileStamp CTerminalCredentials::StampOf() const {
    CFileStamp stamp;
    struct stat info;
    if (::stat(m_path.c_str(), &info) != 0) {
        // The other fields keep their zero defaults, so two failures with the same errno compare
        // equal and a file that stays missing is not read again at each login.
        stamp.error = errno;
        return stamp;
    }
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.mtime = info.st_mtim;
    stamp.ctime = info.st_ctim;
    return stamp;
}

// Clears the write error so that Problems speaks of this operation and not of an earlier change.
// m_everLoaded forces a load on the first call and after a failed write, whatever the stamp says.
void CTerminalCredentials::ReloadIfChangedLocked() {
    m_writeError.clear();
    if (!m_everLoaded || !(StampOf() == m_loaded)) {
        LoadLocked();
    }
}

void CTerminalCredentials::LoadLocked() {
    m_everLoaded = true;
    // The stamp is taken before the read. If the file changes in between, the older stamp makes
    // the next call load again; the other order could pair old text with a new stamp and keep
    // stale entries.
    m_loaded = StampOf();
    const CFileText file = ReadPrivateFile(m_path, kMaxListBytes);
    CParsedCredentials parsed = ParseCredentials(file.text);
    m_readError = file.state == CFileText::EState::kUnreadable ? file.error : std::string();
    m_entries = std::move(parsed.entries);
    m_badLines = std::move(parsed.badLines);
    ReportLocked();
}

// Compares the new text with the one last logged, so a lasting fault is logged once however often
// the file is loaded. A first load without problems logs nothing, as both texts are empty.
void CTerminalCredentials::ReportLocked() {
    std::string report;
    if (!m_readError.empty()) {
        report = "Terminal list " + m_path + " cannot be read (" + m_readError +
                 "); every login is refused until it can";
    } else if (!m_badLines.empty()) {
        report = "Terminal list " + m_path + ": " + std::to_string(m_badLines.size()) +
                 " line(s) cannot be used and are left out (";
        for (size_t i = 0; i < m_badLines.size() && i < kBadLinesLogged; ++i) {
            report += (i == 0 ? "" : "; ") + m_badLines[i];
        }
        // Seven bad lines give five named ones and then "; ...)", while five give a plain ")".
        report += m_badLines.size() > kBadLinesLogged ? "; ...)" : ")";
    }
    if (report == m_reported) {
        return;
    }
    if (report.empty()) {
        LogMessage("Terminal list %s is usable again: %d terminal(s)", m_path.c_str(),
                   static_cast<int>(m_entries.size()));
    } else {
        LogMessage("%s", report.c_str());
    }
    m_reported = report;
}

// Does not look at the file: it returns what the last load or change left behind, so call it
// straight after the operation in question.
std::vector<std::string> CTerminalCredentials::Problems() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> problems;
    if (!m_readError.empty()) {
        problems.push_back(m_path + " cannot be read: " + m_readError);
    }
    for (const std::string& line : m_badLines) {
        problems.push_back(m_path + " " + line);
    }
    if (!m_writeError.empty()) {
        problems.push_back(m_writeError);
    }
    return problems;
}

bool CTerminalCredentials::ChangeLocked(const std::function<bool(CCredentialMap&)>& change) {
    m_writeError.clear();
    // This lock lives to the end of the method, so reload, edit and write form one turn and
    // another writer's entry is not overwritten.
    CFileLock writers(m_path + ".lock");
    if (!writers.Held()) {
        m_writeError = writers.Error();
        return false;
    }
    // Another writer may have changed the file since it was last read.
    LoadLocked();
    // Rewriting would drop the lines that could not be read.
    if (!m_readError.empty() || !m_badLines.empty() || !change(m_entries)) {
        // The tests run left to right, so change sees the entries only when the whole file was
        // usable. A change that returns false must leave the map as it was, because nothing
        // reloads it here.
        return false;
    }
    m_writeError = ReplacePrivateFile(m_path, FormatCredentials(m_entries));
    // m_entries already holds the edit at this point, so after a failed write memory and file can
    // differ until the next load.
    if (!m_writeError.empty()) {
        LogMessage("Terminal list not changed: %s", m_writeError.c_str());
        m_everLoaded = false; // re-read what the file really holds
        return false;
    }
    // Stamping our own write spares the next login a needless reload.
    m_loaded = StampOf();
    return true;
}

bool CTerminalCredentials::Check(uint32_t serial, const std::string& passPhrase) {
    CCredentialEntry entry;
    entry.iterations = kIterations;
    bool listed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ReloadIfChangedLocked();
        const auto it = m_entries.find(serial);
        listed = it != m_entries.end();
        if (listed) {
            // The entry is copied so that the hash below can run after the mutex is released, when
            // another thread may replace the map.
            entry = it->second;
        }
    }
    uint8_t hash[CCredentialEntry::kHashSize] = {};
    const bool hashed = Hash(passPhrase, entry.salt, entry.iterations, hash);
    // CRYPTO_memcmp takes the same time wherever the first difference lies, unlike memcmp.
    const bool match = CRYPTO_memcmp(hash, entry.hash, sizeof hash) == 0;
    // The validity test comes last, so an invalid pass phrase also pays for the hash. listed is
    // needed because an unlisted serial was compared with a default entry.
    return hashed && listed && match && IsValidPassPhrase(passPhrase);
}

bool CTerminalCredentials::Add(uint32_t serial, const std::string& passPhrase) {
    if (!IsValidPassPhrase(passPhrase)) {
        return false;
    }
    CCredentialEntry entry;
    entry.iterations = kIterations;
    // Salt and hash are made before the mutex is taken, so logins do not wait for them. Each call
    // draws a new salt, so adding the same pass phrase again stores a different hash.
    if (RAND_bytes(entry.salt, CCredentialEntry::kSaltSize) != 1 ||
        !Hash(passPhrase, entry.salt, entry.iterations, entry.hash)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return ChangeLocked([&](CCredentialMap& entries) {
        entries[serial] = entry;
        return true;
    });
}

bool CTerminalCredentials::Remove(uint32_t serial) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Erasing an unlisted serial yields 0, which makes ChangeLocked return without writing the
    // file.
    return ChangeLocked([serial](CCredentialMap& entries) { return entries.erase(serial) > 0; });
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
