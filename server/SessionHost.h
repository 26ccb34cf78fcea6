// What a terminal session needs from the server it runs in: its timing,
// where it reports, the registry and the credentials, the fix writer, and
// one step that publishes the session's end. A session knows its server
// through this alone.
#pragma once

#include <atomic>
#include <functional>

struct CServerTiming;
class CClientDeviceCollection;
class CServerEvents;
class CTerminalCredentials;

class CSessionHost {
public:
    virtual ~CSessionHost() = default;

    virtual const CServerTiming& Timing() const = 0;
    // Where the session reports to the windows; null when nobody listens.
    virtual CServerEvents* Events() = 0;
    virtual CClientDeviceCollection& Registry() = 0;
    virtual CTerminalCredentials& Credentials() = 0;
    // Sessions started and not yet ended.
    virtual int ConnectedCount() const = 0;

    // Fixes were queued: asks the fix writer for an early pass.
    virtual void WakeFixWriter() = 0;
    // True while a fix writer runs that can store fixes.
    virtual bool FixWriterAvailable() = 0;
    // True once the fix writer has opened the store and until its last pass.
    virtual bool FixWriterStoring() = 0;

    // Publishes the end of the session in `slot` in one step: under the lock
    // that guards the slots, `closeConnection` runs, the connected count
    // drops, the slot's registry entry goes and, last, `active` is cleared.
    // Whoever holds that lock sees the session either running, counted and
    // listed, or ended in all three.
    virtual void PublishSessionEnd(int slot, const std::function<void()>& closeConnection,
                                   std::atomic<bool>& active) = 0;
    // The session's thread is done with the host: its last call, after the
    // session's end is published and told. The host may go once every
    // session thread it had started has made it.
    virtual void SessionThreadEnded() = 0;
};
