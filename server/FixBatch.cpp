#include "server/FixBatch.h"

#include "protocol/Trace.h"
#include "server/ClientDevice.h"
#include "store/FixStatements.h"
#include "store/FixStore.h"

#include <wx/log.h>

#include <algorithm>

void CFixBatch::Take(const std::shared_ptr<CClientDevice>& device) {
    auto found = std::find_if(m_sessions.begin(), m_sessions.end(),
                              [&](const CSessionFixes& entry) { return entry.device == device; });
    if (found == m_sessions.end()) {
        found = m_sessions.insert(m_sessions.end(), CSessionFixes{device, {}});
    } else if (!found->fixes.empty()) {
        return;
    }
    // Only the writer pops, so at least this many are there.
    const unsigned count = device->m_fixQueue.Count();
    found->fixes.resize(count);
    found->fixes.resize(device->m_fixQueue.Pop(found->fixes.data(), count));
}

size_t CFixBatch::Waiting() const {
    size_t waiting = 0;
    for (const CSessionFixes& entry : m_sessions) {
        waiting += entry.fixes.size();
    }
    return waiting;
}

bool CFixBatch::HasRefused() const {
    return std::any_of(m_sessions.begin(), m_sessions.end(),
                       [](const CSessionFixes& entry) { return entry.refused; });
}

CFixBatch::EResult CFixBatch::Write(CFixStore& db, bool retryRefused) {
    m_storedSerials.clear();
    std::vector<CSessionFixes*> writing;
    for (CSessionFixes& entry : m_sessions) {
        if (!entry.fixes.empty() && (retryRefused || !entry.refused)) {
            entry.stored = 0;
            entry.madeTables = false;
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
        if (PrepareTables(db, *entry)) {
            Append(db, *entry);
        }
        if (db.LastWriteFailedForAll()) {
            return Abandon(db, writing);
        }
    }
    if (!db.CommitWrite()) {
        return Abandon(db, writing);
    }
    return Release(writing) > 0 ? EResult::Committed : EResult::Nothing;
}

bool CFixBatch::PrepareTables(CFixStore& db, CSessionFixes& entry) {
    CClientDevice& device = *entry.device;
    if (device.m_tableCreated) {
        return true;
    }
    // Also for a session that has already ended: its last fixes need the
    // table as much as any.
    const uint32_t serial = device.m_auth.serial;
    device.m_tableName = FixTableName(serial);
    if (!db.CreateFixTable(device.m_tableName)) {
        Trace("Could not create table %s in DB", device.m_tableName.c_str());
        entry.refused = true;
        return false;
    }
    Trace("Created table %s (%d)", device.m_tableName.c_str(), device.Index());
    device.m_tableCreated = true;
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
    entry.refused = entry.stored < count;
    if (entry.refused && !db.LastWriteFailedForAll()) {
        wxLogMessage("SQL Error: %s\n", wxString::FromUTF8(db.LastWriteError().c_str()));
        // Made again before the next try, in case another program dropped it.
        entry.device->m_tableCreated = false;
    }
}

CFixBatch::EResult CFixBatch::Abandon(CFixStore& db, const std::vector<CSessionFixes*>& writing) {
    db.RollbackWrite();
    for (CSessionFixes* entry : writing) {
        entry->stored = 0;
        if (entry->madeTables) {
            entry->device->m_tableCreated = false;
        }
    }
    return EResult::Refused;
}

int CFixBatch::Release(const std::vector<CSessionFixes*>& writing) {
    int fixes = 0;
    for (const CSessionFixes* entry : writing) {
        fixes += entry->stored;
    }
    Trace("CDBThread: %d fix(es) of %d terminal(s) committed", fixes,
          static_cast<int>(writing.size()));
    for (CSessionFixes* entry : writing) {
        if (entry->stored > 0) {
            // A copy: the packed record's field may sit unaligned.
            const uint32_t serial = entry->device->m_auth.serial;
            m_storedSerials.push_back(serial);
            entry->fixes.erase(entry->fixes.begin(), entry->fixes.begin() + entry->stored);
            entry->device->AcknowledgeStored(static_cast<unsigned>(entry->stored));
        }
    }
    m_sessions.erase(std::remove_if(m_sessions.begin(), m_sessions.end(),
                                    [](const CSessionFixes& entry) { return entry.fixes.empty(); }),
                     m_sessions.end());
    return fixes;
}
