/*
 * Writes go to a part file beside the target, which the constructor creates, Commit renames and
 * the destructor removes otherwise. Callers check File() first, and call Commit once and only with
 * a file open.
 */
#include "store/PartFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

CPartFile::CPartFile(const std::string& target) : m_target(target) {
    // An export is an ordinary document: the kernel applies the umask to
    // 0644, which a name of our own choosing lets it do (mkstemp makes
    // 0600, and reading the umask means changing it for every thread).
    static std::atomic<unsigned> s_parts{0};
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        // For target a.gpx in process 812 the first name is a.gpx.812-0.part; O_EXCL refuses a
        // name already there, and the next attempt takes the next number.
        m_part =
            target + "." + std::to_string(getpid()) + "-" + std::to_string(s_parts++) + ".part";
        fd = open(m_part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd >= 0) {
        m_file = fdopen(fd, "wb");
        if (m_file == nullptr) {
            close(fd);
            std::remove(m_part.c_str());
        }
    }
    if (m_file == nullptr) {
        m_error = std::strerror(errno);
    }
}

CPartFile::~CPartFile() {
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
    if (!m_committed) {
        std::remove(m_part.c_str());
    }
}

bool CPartFile::Commit() {
    std::FILE* file = m_file;
    m_file = nullptr;
    bool ok = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    // fclose stands first so that it runs even after a failed flush.
    ok = std::fclose(file) == 0 && ok;
    ok = ok && std::rename(m_part.c_str(), m_target.c_str()) == 0;
    // Set before the folder is synced: after the rename no part file is left to remove, even if
    // Commit then returns false.
    m_committed = ok;
    ok = ok && SyncFolder();
    if (!ok) {
        m_error = std::strerror(errno);
    }
    return ok;
}

bool CPartFile::SyncFolder() const {
    const size_t slash = m_target.rfind('/');
    // "x.kml" gives ".", "/x.kml" gives "/", "out/x.kml" gives "out".
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : m_target.substr(0, slash));
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}
