// The fixes (and rejected packets and input alarms) the writer has taken
// from the sessions' queues and not yet stored, per session in the order
// they came. One Write commits all of them in one transaction, whatever the
// number of terminals, and only then acknowledges the packets stored whole.
#pragma once

#include "protocol/Records.h"
#include "server/WriterHolds.h"
#include "store/FixStore.h"

#include <cstddef>
#include <memory>
#include <vector>

class CStoringSession;

class CFixBatch {
public:
    enum class EResult {
        Nothing,   // no fix stored: none to write, or every table refused its part
        Committed, // fixes committed and their packets acknowledged
        Refused,   // the file refused the transaction: nothing of it is stored
    };

    // Takes the session's queued alarms, and its fixes and rejected packets
    // unless some taken earlier still wait: those go first.
    void Take(const std::shared_ptr<CStoringSession>& device);
    // Writes every waiting fix in one transaction, with those a table refused
    // before only when retryRefused is set.
    EResult Write(CFixStore& db, bool retryRefused);
    // Fixes, rejected packets and alarms taken and not stored.
    size_t Waiting() const;
    CWriterHolds Holds() const;
    // True while fixes wait that a table refused.
    bool HasRefused() const;
    // Serial numbers of the terminals whose fixes the last Write committed.
    const std::vector<uint32_t>& StoredSerials() const { return m_storedSerials; }

private:
    struct CSessionFixes {
        std::shared_ptr<CStoringSession> device;
        std::vector<xGpsFix_t> fixes;
        std::vector<RejectedPacket> rejected;
        std::vector<InputAlarm> alarms;
        bool refused = false;    // its table refused them; retried after a pause
        int stored = 0;          // of them in the open transaction
        int rejectedStored = 0;  // of the rejected packets in the open transaction
        int alarmsStored = 0;    // of the alarms in the open transaction
        bool madeTables = false; // its tables were created in the open transaction
    };

    // True while anything of the session waits to be stored.
    static bool Waits(const CSessionFixes& entry);
    // Creates the session's tables unless done; false when it could not.
    bool PrepareTables(CFixStore& db, CSessionFixes& entry);
    void Append(CFixStore& db, CSessionFixes& entry);
    void AppendRejected(CFixStore& db, CSessionFixes& entry);
    void AppendAlarms(CFixStore& db, CSessionFixes& entry);
    EResult Abandon(CFixStore& db, const std::vector<CSessionFixes*>& writing);
    // Drops the stored fixes, rejected packets and alarms and acknowledges
    // the packets; how many there were.
    int Release(const std::vector<CSessionFixes*>& writing);

    std::vector<CSessionFixes> m_sessions;
    std::vector<uint32_t> m_storedSerials;
};
