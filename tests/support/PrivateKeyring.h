// A real secret service for tests: gnome-keyring's secrets component,
// unlocked with a fixed password, on the session bus of the test process
// (a private bus is started when the process has none). Its keyring files
// live in a temporary folder, never in the user's own keyring. Started
// once per process: the D-Bus connection of a process cannot move to
// another bus later.
#pragma once

// True when the secret service answers on the session bus.
bool EnsureUnlockedKeyring();
