/*
 * Carries what sessions have queued into the store and lets go of it only once it is committed.
 * Take gathers one entry per session, and Write runs the table and append steps over the entries
 * inside one transaction. It then ends in Release, which erases what was stored and acknowledges
 * packets, or in Abandon, which rolls back and leaves everything waiting for a later Write. The
 * batch has no lock of its own, so its calls must not overlap.
 */
#include "server/FixBatch.h"

#include "protocol/Log.h"
#include "protocol/Trace.h"
#include "server/StoringSession.h"
#include "store/FixStatements.h"
#include "store/FixStore.h"

#include <algorithm>
#include <utility>

void CFixBatch::Take(const std::shared_ptr<CStoringSession>& device) {
    auto found = std::find_if(m_sessions.begin(), m_sessions.end(),
                              [&](const CSessionFixes& entry) { return entry.device == device; });
    if (found == m_sessions.end()) {
        CSessionFixes entry;
        entry.device = device;
        found = m_sessions.insert(m_sessions.end(), std::move(entry));
    }
    // Alarms wait for no acknowledgement: those behind refused ones join
    // them in order, and refused ones hold back no fix.
    device->m_fixQueue.PopAlarms(found->alarms);
    // Newer fixes stay in the session's queue while older ones wait here. The ring then fills and
    // the session has to wait for room, so a store that refuses writes does not make this batch
    // grow without end.
    if (!found->fixes.empty() || !found->rejected.empty()) {
        return;
    }
    // Only the writer pops, so at least this many are there.
    const unsigned count = device->m_fixQueue.Count();
    // Pop writes through a bare pointer, so the vector must have its size first; the second resize
    // trims it to what was really moved. With a count of 0, Pop returns 0 without touching the
    // pointer.
    found->fixes.resize(count);
    found->fixes.resize(device->m_fixQueue.Pop(found->fixes.data(), count));
    device->m_fixQueue.PopRejected(found->rejected);
}

bool CFixBatch::Waits(const CSessionFixes& entry) {
    return !entry.fixes.empty() || !entry.rejected.empty() || !entry.alarms.empty();
}

size_t CFixBatch::Waiting() const {
    size_t waiting = 0;
    for (const CSessionFixes& entry : m_sessions) {
        waiting += entry.fixes.size() + entry.rejected.size() + entry.alarms.size();
    }
    return waiting;
}

CWriterHolds CFixBatch::Holds() const {
    CWriterHolds holds;
    for (const CSessionFixes& entry : m_sessions) {
        holds.fixes += entry.fixes.size();
        holds.rejected += entry.rejected.size();
        holds.alarms += entry.alarms.size();
    }
    return holds;
}

bool CFixBatch::HasRefused() const {
    return std::any_of(m_sessions.begin(), m_sessions.end(),
                       [](const CSessionFixes& entry) { return entry.refused; });
}

CFixBatch::EResult CFixBatch::Write(CFixStore& db, bool retryRefused) {
    // Cleared before any early return, so a Write that stores nothing leaves no serials from the
    // one before.
    m_storedSerials.clear();
    std::vector<CSessionFixes*> writing;
    for (CSessionFixes& entry : m_sessions) {
        if (Waits(entry) && (retryRefused || !entry.refused)) {
            // The counters describe the coming transaction only. Release erases by them, so a
            // value left from an earlier Write would drop items that were never stored.
            entry.stored = 0;
            entry.rejectedStored = 0;
            entry.alarmsStored = 0;
            entry.madeTables = false;
            // The pointers stay valid because nothing is added to or removed from m_sessions until
            // the end of Release.
            writing.push_back(&entry);
        }
    }
    if (writing.empty()) {
        return EResult::Nothing;
    }
    if (!db.BeginWrite()) {
        return EResult::Refused;
    }
    for (CSessionFixes* entry : writing) {
        entry->refused = false;
        // A session whose table cannot be made skips only its fixes; its rejected packets and
        // alarms are still tried below.
        if (!entry->fixes.empty() && PrepareTables(db, *entry)) {
            Append(db, *entry);
        }
        // Checked after each step: a failure that concerns the whole store ends the transaction
        // for every session, while one table's refusal leaves the others' work to be committed.
        if (db.LastWriteFailedForAll()) {
            return Abandon(db, writing);
        }
        AppendRejected(db, *entry);
        if (db.LastWriteFailedForAll()) {
            return Abandon(db, writing);
        }
        AppendAlarms(db, *entry);
        if (db.LastWriteFailedForAll()) {
            return Abandon(db, writing);
        }
    }
    if (!db.CommitWrite()) {
        return Abandon(db, writing);
    }
    // The commit can succeed with nothing in it, when every append was refused, and that counts as
    // Nothing.
    return Release(writing) > 0 ? EResult::Committed : EResult::Nothing;
}

bool CFixBatch::PrepareTables(CFixStore& db, CSessionFixes& entry) {
    CStoringSession& device = *entry.device;
    if (device.m_tableCreated) {
        return true;
    }
    // Also for a session that has already ended: its last fixes need the
    // table as much as any.
    const uint32_t serial = device.Serial();
    device.m_tableName = FixTableName(serial);
    if (!db.CreateFixTable(device.m_tableName)) {
        Trace("Could not create table %s in DB", device.m_tableName.c_str());
        entry.refused = true;
        return false;
    }
    Trace("Created table %s (%d)", device.m_tableName.c_str(), device.Index());
    device.m_tableCreated = true;
    // The table belongs to the open transaction, so Abandon needs this mark to know that
    // m_tableCreated must be cleared again.
    entry.madeTables = true;
    std::string sensorTable;
    if (!db.CreateSensorTable(serial, sensorTable)) {
        // The fix table is there; the sensor table is only ever created.
        Trace("Could not create table %s in DB", sensorTable.c_str());
    }
    return true;
}

void CFixBatch::Append(CFixStore& db, CSessionFixes& entry) {
    const int count = static_cast<int>(entry.fixes.size());
    db.AppendFixes(entry.device->m_tableName, entry.fixes.data(), count, &entry.stored);
    // A part may be stored: with 3 of 5 fixes written, the entry is marked refused, yet after the
    // commit Release drops those 3 and the other 2 wait.
    entry.refused = entry.stored < count;
    if (entry.refused && !db.LastWriteFailedForAll()) {
        LogMessage("SQL Error: %s\n", db.LastWriteError().c_str());
        // Made again before the next try, in case another program dropped it.
        entry.device->m_tableCreated = false;
    }
}

void CFixBatch::AppendRejected(CFixStore& db, CSessionFixes& entry) {
    // In the order they came, up to the first the store refuses.
    for (const RejectedPacket& packet : entry.rejected) {
        // Stopping at the first refusal keeps the stored packets at the front of the list, which
        // is where Release erases them.
        if (!db.AppendRejectedPacket(packet)) {
            entry.refused = true;
            if (!db.LastWriteFailedForAll()) {
                LogMessage("SQL Error: %s\n", db.LastWriteError().c_str());
            }
            return;
        }
        ++entry.rejectedStored;
    }
}

void CFixBatch::AppendAlarms(CFixStore& db, CSessionFixes& entry) {
    if (entry.alarms.empty()) {
        return;
    }
    const int count = static_cast<int>(entry.alarms.size());
    db.AppendAlarms(entry.alarms.data(), count, &entry.alarmsStored);
    if (entry.alarmsStored < count) {
        // The mark is shared by all three kinds, so a refused alarm also holds back the session's
        // fixes and rejected packets until a Write with retryRefused set.
        entry.refused = true;
        if (!db.LastWriteFailedForAll()) {
            LogMessage("SQL Error: %s\n", db.LastWriteError().c_str());
        }
    }
}

CFixBatch::EResult CFixBatch::Abandon(CFixStore& db, const std::vector<CSessionFixes*>& writing) {
    db.RollbackWrite();
    for (CSessionFixes* entry : writing) {
        // Nothing counted so far survives the rollback, and the items themselves are still in the
        // entry for the next try.
        entry->stored = 0;
        entry->rejectedStored = 0;
        entry->alarmsStored = 0;
        if (entry->madeTables) {
            entry->device->m_tableCreated = false;
        }
    }
    return EResult::Refused;
}

int CFixBatch::Release(const std::vector<CSessionFixes*>& writing) {
    int fixes = 0;
    int rejected = 0;
    int alarms = 0;
    for (const CSessionFixes* entry : writing) {
        fixes += entry->stored;
        rejected += entry->rejectedStored;
        alarms += entry->alarmsStored;
    }
    Trace("CDBThread: %d fix(es) of %d terminal(s) committed", fixes,
          static_cast<int>(writing.size()));
    if (rejected > 0) {
        Trace("CDBThread: %d rejected packet(s) kept", rejected);
    }
    if (alarms > 0) {
        Trace("CDBThread: %d input alarm(s) stored", alarms);
    }
    for (CSessionFixes* entry : writing) {
        if (entry->stored > 0) {
            m_storedSerials.push_back(entry->device->Serial());
            entry->fixes.erase(entry->fixes.begin(), entry->fixes.begin() + entry->stored);
        }
        entry->rejected.erase(entry->rejected.begin(),
                              entry->rejected.begin() + entry->rejectedStored);
        entry->alarms.erase(entry->alarms.begin(), entry->alarms.begin() + entry->alarmsStored);
        // Alarms carry no acknowledgement, so a session that had only alarms stored is not told.
        if (entry->stored > 0 || entry->rejectedStored > 0) {
            entry->device->AcknowledgeStored(static_cast<unsigned>(entry->stored),
                                             static_cast<unsigned>(entry->rejectedStored));
        }
    }
    // Must come after the last use of the pointers in writing, since it moves entries about.
    // Removing an entry also gives up the batch's share in the session, which may be what kept an
    // ended one alive.
    m_sessions.erase(std::remove_if(m_sessions.begin(), m_sessions.end(),
                                    [](const CSessionFixes& entry) { return !Waits(entry); }),
                     m_sessions.end());
    return fixes + rejected + alarms;
}
