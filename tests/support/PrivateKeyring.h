// A real secret service for tests: gnome-keyring's secrets component,
// unlocked with a fixed password, on a session bus of the test process's
// own, so test processes run side by side never share (or end) each
// other's keyring, and the user's keyring is never touched. Its files live
// in a temporary folder. Started once per process, before anything in it
// connects to D-Bus: a process's bus connection cannot move later.
#pragma once

// True when the secret service answers on the session bus.
bool EnsureUnlockedKeyring();

// Stops the private keyring's daemon (SIGSTOP) until Resume or the end of
// the object's life: the keyring then answers nothing, as while it waits for
// a person to unlock it.
class CKeyringPause {
public:
    CKeyringPause();
    ~CKeyringPause() { Resume(); }
    CKeyringPause(const CKeyringPause&) = delete;
    CKeyringPause& operator=(const CKeyringPause&) = delete;

    // False when there is no private keyring to stop.
    bool Paused() const { return m_paused; }
    void Resume();

private:
    bool m_paused = false;
};
