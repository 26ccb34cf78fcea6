// The fixes the writer has taken from the sessions' queues and not yet
// stored, per session in the order they came. One Write commits all of them
// in one transaction, whatever the number of terminals, and only then
// acknowledges the packets stored whole.
#pragma once

#include "protocol/Records.h"
#include "store/FixStore.h"

#include <cstddef>
#include <memory>
#include <vector>

class CClientDevice;

class CFixBatch {
public:
    enum class EResult {
        Nothing,   // no fix stored: none to write, or every table refused its part
        Committed, // fixes committed and their packets acknowledged
        Refused,   // the file refused the transaction: nothing of it is stored
    };

    // Takes what the session has queued (fixes and rejected packets), unless
    // some of it taken earlier still waits: that goes first.
    void Take(const std::shared_ptr<CClientDevice>& device);
    // Writes every waiting fix in one transaction, with those a table refused
    // before only when retryRefused is set.
    EResult Write(CFixStore& db, bool retryRefused);
    // Fixes taken and not stored.
    size_t Waiting() const;
    // True while fixes wait that a table refused.
    bool HasRefused() const;
    // Serial numbers of the terminals whose fixes the last Write committed.
    const std::vector<uint32_t>& StoredSerials() const { return m_storedSerials; }

private:
    struct CSessionFixes {
        std::shared_ptr<CClientDevice> device;
        std::vector<xGpsFix_t> fixes;
        std::vector<RejectedPacket> rejected;
        bool refused = false;    // its table refused them; retried after a pause
        int stored = 0;          // of them in the open transaction
        int rejectedStored = 0;  // of the rejected packets in the open transaction
        bool madeTables = false; // its tables were created in the open transaction
    };

    // Creates the session's tables unless done; false when it could not.
    bool PrepareTables(CFixStore& db, CSessionFixes& entry);
    void Append(CFixStore& db, CSessionFixes& entry);
    void AppendRejected(CFixStore& db, CSessionFixes& entry);
    EResult Abandon(CFixStore& db, const std::vector<CSessionFixes*>& writing);
    // Drops the stored fixes and rejected packets and acknowledges them; how
    // many there were.
    int Release(const std::vector<CSessionFixes*>& writing);

    std::vector<CSessionFixes> m_sessions;
    std::vector<uint32_t> m_storedSerials;
};
