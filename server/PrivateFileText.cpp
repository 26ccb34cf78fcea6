/*
 * Reads a small file whole under a size limit, and replaces one whole through a temporary file.
 * Reading checks the open descriptor before taking any text from it. Replacing writes, syncs,
 * renames and then syncs the folder, in that order. Failures are reported as text built from
 * errno, which later calls may change.
 */
#include "server/PrivateFileText.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string ErrorText() {
    return std::strerror(errno);
}

// write may take less than it was given, so the loop goes on from where it stopped. An interrupted
// call is repeated, and a result of 0 counts as a failure.
bool WriteAll(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

// a/b gives a, a bare b gives the current folder, and /b gives the root rather than an empty
// string.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The rename itself survives a crash only once the folder is synced.
bool SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

std::string TooLarge(size_t maxBytes) {
    return "larger than " + std::to_string(maxBytes) + " bytes";
}

// Why an open file is not one to read whole, or empty.
std::string Refusal(int fd, size_t maxBytes) {
    struct stat info;
    // Asks about the open descriptor, not the path, so the answer holds for the very file that
    // will be read.
    if (::fstat(fd, &info) != 0) {
        return ErrorText();
    }
    if (S_ISDIR(info.st_mode)) {
        return std::strerror(EISDIR);
    }
    if (!S_ISREG(info.st_mode)) {
        return "not a regular file";
    }
    if (static_cast<uint64_t>(info.st_size) > maxBytes) {
        return TooLarge(maxBytes);
    }
    return {};
}

} // namespace

CFileText ReadPrivateFile(const std::string& path, size_t maxBytes) {
    CFileText file;
    // Without O_NONBLOCK a FIFO put in the file's place would hold the
    // open, and every reader waiting on it, until someone writes to it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // A file that is not there is no error: the state stays kMissing.
        if (errno != ENOENT) {
            file.state = CFileText::EState::kUnreadable;
            file.error = ErrorText();
        }
        return file;
    }
    const std::string refused = Refusal(fd, maxBytes);
    if (!refused.empty()) {
        ::close(fd);
        file.state = CFileText::EState::kUnreadable;
        file.error = refused;
        return file;
    }
    file.state = CFileText::EState::kRead;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            file.state = CFileText::EState::kUnreadable;
            file.error = ErrorText();
            file.text.clear();
            break;
        }
        if (n == 0) {
            break;
        }
        file.text.append(buffer, static_cast<size_t>(n));
        if (file.text.size() > maxBytes) { // it grew while read
            file.state = CFileText::EState::kUnreadable;
            file.error = TooLarge(maxBytes);
            file.text.clear();
            break;
        }
    }
    ::close(fd);
    return file;
}

std::string ReplacePrivateFile(const std::string& path, const std::string& text) {
    // A name of its own for every writer, so no two writers share a file.
    std::string temp = path + ".XXXXXX";
    // mkostemp fills in the X's in place. Staying in the target's folder matters because rename
    // does not work across file systems.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return "cannot create a file beside " + path + ": " + ErrorText();
    }
    std::string failed;
    // Synced before the rename, or a crash could leave the final name on incomplete contents.
    if (::fchmod(fd, 0600) != 0 || !WriteAll(fd, text) || ::fsync(fd) != 0) {
        failed = "cannot write " + temp + ": " + ErrorText();
    }
    // The descriptor is closed even after a failure, and the first error is the one kept.
    if (::close(fd) != 0 && failed.empty()) {
        failed = "cannot write " + temp + ": " + ErrorText();
    }
    if (failed.empty() && ::rename(temp.c_str(), path.c_str()) != 0) {
        failed = "cannot replace " + path + ": " + ErrorText();
    }
    if (!failed.empty()) {
        ::unlink(temp.c_str());
        return failed;
    }
    // The new text is already in place here; an error means that a crash might still undo the
    // rename.
    if (!SyncFolder(FolderOf(path))) {
        return "cannot sync the folder of " + path + ": " + ErrorText();
    }
    return {};
}
