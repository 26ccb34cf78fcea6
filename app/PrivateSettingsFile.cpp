/*
 * Opens or creates the file, then reads and narrows its mode through that one descriptor, so the
 * file examined is the file changed even if the path is renamed in between.
 */
#include "PrivateSettingsFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string MakeSettingsFilePrivate(const std::string& path) {
    // A symbolic link as the last path component makes the open fail, and O_NONBLOCK keeps a FIFO
    // there from blocking it.
    const int fd =
        ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        return "Settings file " + path + " cannot be opened: " + std::strerror(errno);
    }
    struct stat info;
    std::string done;
    if (::fstat(fd, &info) != 0) {
        done = "Settings file " + path + " cannot be examined: " + std::strerror(errno);
    } else if (S_ISREG(info.st_mode) && (info.st_mode & 077) != 0) {
        char modes[64];
        // Mode 0644 is logged as 644 and becomes 600; the owner's bits stay as they were.
        std::snprintf(modes, sizeof modes, "(mode %03o); it is now %03o",
                      static_cast<unsigned>(info.st_mode & 0777),
                      static_cast<unsigned>(info.st_mode & 0700));
        done = ::fchmod(fd, info.st_mode & 0700) == 0
                   ? "Settings file " + path + " was open to other users " + modes
                   : "Settings file " + path +
                         " is open to other users and cannot be changed: " + std::strerror(errno);
    }
    ::close(fd);
    return done;
}
