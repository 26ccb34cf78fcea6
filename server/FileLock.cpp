/*
 * Opens or creates the lock file and blocks in flock until the lock is granted; a failure at
 * either step leaves m_fd at -1 and the reason in m_error.
 */
#include "server/FileLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

CFileLock::CFileLock(const std::string& lockPath) {
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = "cannot open the lock file " + lockPath + ": " + std::strerror(errno);
        return;
    }
    int result;
    do {
        // A signal can interrupt the wait, so EINTR means trying again, not failing.
        result = ::flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        m_error = "cannot lock " + lockPath + ": " + std::strerror(errno);
        ::close(fd);
        return;
    }
    m_fd = fd;
}

CFileLock::~CFileLock() {
    if (m_fd >= 0) {
        ::close(m_fd); // releases the lock
    }
}
