// An exclusive lock held while alive, taken on a lock file of its own that
// stays in place (created 0600 when missing). A file that is replaced by a
// rename cannot carry the lock itself: the next writer would open the new
// file and lock that instead.
#pragma once

#include <string>

class CFileLock {
public:
    // Waits until the lock is free.
    explicit CFileLock(const std::string& lockPath);
    ~CFileLock();
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    bool Held() const { return m_fd >= 0; }
    // Why the lock is not held.
    const std::string& Error() const { return m_error; }

private:
    int m_fd = -1;
    std::string m_error;
};
