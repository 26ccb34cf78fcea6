/*
 * Judges a file by its permission bits alone and explains a refusal in *error, which must not be
 * null.
 */
#include "store/PasswordFileAccess.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool IsPrivateFile(const std::string& path, std::string* error) {
    struct stat status = {};
    if (::stat(path.c_str(), &status) != 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    // Mode 0640 leaves 040 here and is refused; 0600 leaves 0. stat follows links, so the mode is
    // that of the file linked to.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(status.st_mode & 0777));
        *error = path + " holds a database password but has mode " + mode +
                 "; make it readable by its owner only (chmod 600)";
        return false;
    }
    return true;
}
