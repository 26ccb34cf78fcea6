#include "server/DBThread.h"

#include "protocol/Trace.h"
#include "server/ClientDevice.h"
#include "server/MtServer.h"
#include "store/Database.h"
#include "store/FixStatements.h"

#include <wx/log.h>

#include <algorithm>
#include <chrono>
#include <string>

CDBThread::CDBThread(CMtServer* server, const CFixWriterTiming& timing)
    : m_server(server), m_timing(timing) {}

CDBThread::~CDBThread() {
    StopAndFlush();
}

bool CDBThread::Start() {
    if (m_thread.joinable() || m_server == nullptr) {
        return false;
    }
    m_thread = std::thread([this] { Entry(); });
    return true;
}

void CDBThread::WakeUp() {
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_wakeRequested = true;
    m_wake.notify_one();
}

void CDBThread::StopAndFlush() {
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_stopRequested = true;
        m_wake.notify_one();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool CDBThread::HasGivenUp() const {
    return m_gaveUp;
}

bool CDBThread::Pause(int ms) {
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms),
                    [this] { return m_wakeRequested || m_stopRequested; });
    m_wakeRequested = false;
    return m_stopRequested;
}

void CDBThread::Entry() {
    Trace("CMtServer::DBThreadFunc:%d TID= %d\n", 240, 0);
    m_db = m_server->Db();
    if (m_db == nullptr) {
        Trace("CMtServer::DBThreadFunc: DB not attached (call SetDb() first)\n");
        m_gaveUp = true;
        return;
    }
    if (!OpenStore()) {
        return;
    }
    m_storing = true;
    for (;;) {
        bool stopping;
        {
            std::lock_guard<std::mutex> lock(m_wakeMutex);
            stopping = m_stopRequested;
        }
        Pass(stopping);
        if (stopping) {
            m_storing = false;
            size_t left = 0;
            for (const auto& kept : m_kept) {
                left += kept.second.size();
            }
            if (left > 0) {
                wxLogMessage("CDBThread: %d fix(es) could not be stored", static_cast<int>(left));
            }
            return;
        }
        Pause(m_timing.passPeriodMs);
    }
}

bool CDBThread::OpenStore() {
    for (int attempt = 1;; ++attempt) {
        if (m_db->Open()) {
            return true;
        }
        Trace("CMtServer::DBThreadFunc: could notestabilish connection to DB\n");
        if (attempt == kOpenAttempts) {
            // Sessions stop acknowledging fixes from now on instead of
            // waiting for a writer that will never come.
            m_gaveUp = true;
            Pause(m_timing.openRetryPauseMs);
            return false;
        }
        if (Pause(m_timing.openRetryPauseMs)) {
            return false;
        }
    }
}

void CDBThread::Pass(bool flush) {
    m_passRefused = false;
    StoreAllKept(flush);
    for (int index = 0; index < CMtServer::kSlots && !m_passRefused; ++index) {
        // The server's lock is held per slot rather than for the whole pass:
        // a pass that writes thousands of fixes to a slow disk would
        // otherwise hold up the listener's sweep, and with it every new
        // login, for seconds.
        std::lock_guard<std::mutex> lock(m_server->m_mutex);
        CClientDevice* device = m_server->m_devices[index].get();
        if (device == nullptr || !device->m_authorized) {
            continue;
        }
        if (!PrepareTables(*device, index)) {
            continue;
        }
        const unsigned len = device->m_fixQueue.Count();
        Trace("%s: len= %d", "CDBThread::Entry", static_cast<int>(len));
        const bool ended = !device->m_active;
        const bool keptStored = m_kept.count(device->m_tableName) == 0;
        if (keptStored && (len >= kBatchSize || ((ended || flush) && len > 0))) {
            WriteQueue(*device, index, len);
        }
    }
}

bool CDBThread::PrepareTables(CClientDevice& device, int index) {
    if (device.m_tableCreated) {
        return true;
    }
    // Also for a session that has already ended: its last fixes need the
    // table as much as any.
    const uint32_t serial = device.m_auth.serial;
    device.m_tableName = FixTableName(serial);
    if (!m_db->CreateFixTable(device.m_tableName)) {
        Trace("Could not create table %s in DB", device.m_tableName.c_str());
        m_passRefused = m_db->LastWriteFailedForAll();
        return false;
    }
    Trace("Created table %s (%d)", device.m_tableName.c_str(), index);
    device.m_tableCreated = true;
    std::string sensorTable;
    if (!m_db->CreateSensorTable(serial, sensorTable)) {
        Trace("Could not create table %s in DB", sensorTable.c_str());
        m_passRefused = m_db->LastWriteFailedForAll();
        return false;
    }
    return true;
}

void CDBThread::WriteQueue(CClientDevice& device, int index, unsigned len) {
    xGpsFix_t batch[kBatchSize];
    while (len > 0) {
        const unsigned popped = device.m_fixQueue.Pop(batch, std::min(len, kBatchSize));
        if (popped == 0) {
            return;
        }
        int stored = 0;
        m_db->InsertFixes(device.m_tableName, batch, static_cast<int>(popped), &stored);
        Trace("Device[%d] - fixes saved to DB. len1=%d, len2=%d", index, static_cast<int>(len),
              static_cast<int>(device.m_fixQueue.Count()));
        if (static_cast<unsigned>(stored) < popped) {
            m_passRefused = m_db->LastWriteFailedForAll();
            auto& kept = m_kept[device.m_tableName];
            kept.insert(kept.end(), batch + stored, batch + popped);
            // Refused by the table itself: made again at the next pass in
            // case another program dropped it.
            device.m_tableCreated = m_passRefused;
            return;
        }
        len -= popped;
    }
}

void CDBThread::StoreKept(const std::string& table) {
    auto found = m_kept.find(table);
    if (found == m_kept.end()) {
        return;
    }
    std::vector<xGpsFix_t>& fixes = found->second;
    size_t done = 0;
    while (done < fixes.size()) {
        const int n = static_cast<int>(std::min<size_t>(kBatchSize, fixes.size() - done));
        int stored = 0;
        m_db->InsertFixes(table, fixes.data() + done, n, &stored);
        done += static_cast<size_t>(stored);
        if (stored < n) {
            m_passRefused = m_db->LastWriteFailedForAll();
            break;
        }
    }
    fixes.erase(fixes.begin(), fixes.begin() + static_cast<std::ptrdiff_t>(done));
    if (fixes.empty()) {
        m_kept.erase(found);
    }
}

void CDBThread::StoreAllKept(bool flush) {
    const auto now = std::chrono::steady_clock::now();
    if (m_kept.empty() || (!flush && now < m_nextKeptRetry)) {
        return;
    }
    std::vector<std::string> tables;
    for (const auto& kept : m_kept) {
        tables.push_back(kept.first);
    }
    for (size_t i = 0; i < tables.size() && !m_passRefused; ++i) {
        StoreKept(tables[i]);
    }
    m_nextKeptRetry = now + std::chrono::milliseconds(m_timing.openRetryPauseMs);
}
