// Failed accepts on a listening port. A connection that went away before
// it was taken, or a signal, is retried at once. Anything else (out of
// descriptors: EMFILE, ENFILE; out of memory) fails again at once on the
// connection still waiting, so the listener pauses before the next try,
// and the log says so once until a connection is taken again.
#pragma once

#include <string>

class CAcceptFailures {
public:
    // what: who connects there, for the log ("terminals", "stations").
    CAcceptFailures(std::string what, int pauseMs);

    // After accept failed with error: true when the caller must pause for
    // PauseMs() before trying again.
    bool Failed(int error);
    // After a connection was taken.
    void Succeeded();
    int PauseMs() const { return m_pauseMs; }

private:
    std::string m_what;
    int m_pauseMs;
    bool m_logged = false; // the current run of failures is in the log
};
