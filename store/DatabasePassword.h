// The password of the tracking database, kept in the session's secret
// service (the desktop keyring, through libsecret) and never in the
// configuration file. The calls are short D-Bus round trips to the local
// keyring; a locked keyring is not unlocked here (no prompt is shown), the
// call fails instead.
#pragma once

#include <optional>
#include <string>

// Replaces the stored password; an empty one removes it. False with a
// reason when no secret service takes it.
bool StoreDatabasePassword(const std::string& password, std::string* error);
// The stored password; nothing when none is stored or no secret service
// answers (error then says why).
std::optional<std::string> LookupDatabasePassword(std::string* error);
