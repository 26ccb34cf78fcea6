// The station's settings file holds the proxy's access key: it is the
// user's alone (mode 0600), whatever the umask, before anything is written
// to it. The toolkit keeps the mode of a file it rewrites.
#pragma once

#include <string>

// Creates the file empty with mode 0600 when missing, or takes group and
// other users' access away from it. What was done or why it failed, for
// the log; empty when the file was already private.
std::string MakeSettingsFilePrivate(const std::string& path);
