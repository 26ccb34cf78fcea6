// The password of the tracking database, kept in the session's secret
// service (the desktop keyring, through libsecret) and never in the
// configuration file. The calls are D-Bus round trips to the local keyring;
// storing into a locked keyring waits while the keyring asks a person to
// unlock it, so a window stores from a thread of its own.
#pragma once

#include <optional>
#include <string>

// Replaces the stored password; an empty one removes it. False with a
// reason (never empty) when no secret service takes it.
bool StoreDatabasePassword(const std::string& password, std::string* error);
// The stored password; nothing when none is stored or no secret service
// answers (error then says why).
std::optional<std::string> LookupDatabasePassword(std::string* error);
