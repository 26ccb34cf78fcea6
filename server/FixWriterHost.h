// What the fix writer needs from the server that owns it: the store, where
// to report, and the sessions with work for it, handed over on each pass.
// The writer never looks into the server's slots itself.
#pragma once

#include <memory>
#include <vector>

class CFixStore;
class CServerEvents;
class CStoringSession;

class CFixWriterHost {
public:
    virtual ~CFixWriterHost() = default;

    // The store to write to, or null when none is attached; read once, when
    // the writer starts.
    virtual CFixStore* Db() const = 0;
    // Where stored fixes and the store's state are reported; may be null.
    virtual CServerEvents* Events() = 0;
    // Appends to `sessions` every logged-in session whose queue holds
    // something for the writer.
    virtual void HandQueuedSessions(std::vector<std::shared_ptr<CStoringSession>>& sessions) = 0;
};
