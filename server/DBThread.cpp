#include "server/DBThread.h"

#include "protocol/Log.h"
#include "protocol/Trace.h"
#include "server/FixWriterHost.h"
#include "server/ServerEvents.h"
#include "server/StoringSession.h"
#include "store/FixStore.h"

#include <algorithm>
#include <memory>
#include <vector>

CDBThread::CDBThread(CFixWriterHost* server, const CFixWriterTiming& timing)
    : m_server(server), m_timing(timing), m_retryPauseMs(timing.openRetryPauseMs) {}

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
    // Sessions call this for every packet: only the first since the
    // writer's last look pays for the lock.
    if (m_wakeRequested.exchange(true)) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_wake.notify_one();
}

void CDBThread::Adopt(std::shared_ptr<CStoringSession> ended) {
    {
        std::lock_guard<std::mutex> lock(m_adoptedMutex);
        m_adopted.push_back(std::move(ended));
    }
    WakeUp();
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

CWriterHolds CDBThread::Holds() const {
    std::lock_guard<std::mutex> lock(m_holdsMutex);
    return m_holds;
}

void CDBThread::PublishHolds() {
    const CWriterHolds holds = m_batch.Holds();
    std::lock_guard<std::mutex> lock(m_holdsMutex);
    m_holds = holds;
}

bool CDBThread::Pause(int ms) {
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopRequested; });
    return m_stopRequested;
}

bool CDBThread::WaitForWork(bool committed) {
    auto until = std::chrono::steady_clock::now();
    if (!committed) {
        until += std::chrono::milliseconds(m_timing.passPeriodMs);
    }
    if ((m_refusing || m_batch.HasRefused()) && m_nextRetry < until) {
        until = m_nextRetry;
    }
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    // While the file refuses writes, new fixes wait for the retry with the rest.
    m_wake.wait_until(lock, until,
                      [this] { return m_stopRequested || (m_wakeRequested && !m_refusing); });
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
    for (bool committed = false; !WaitForWork(committed);) {
        committed = Pass(false);
    }
    // The sessions have ended. Rounds go on while they store something:
    // a session's fixes queued behind refused ones are taken only once
    // those are stored.
    while (Pass(true)) {
    }
    m_storing = false;
    const size_t left = m_batch.Waiting();
    if (left > 0) {
        LogMessage("CDBThread: %d fix(es) could not be stored", static_cast<int>(left));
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

void CDBThread::TakeQueued() {
    std::vector<std::shared_ptr<CStoringSession>> sessions;
    m_server->HandQueuedSessions(sessions);
    {
        std::lock_guard<std::mutex> lock(m_adoptedMutex);
        sessions.insert(sessions.end(), m_adopted.begin(), m_adopted.end());
    }
    for (const std::shared_ptr<CStoringSession>& device : sessions) {
        m_batch.Take(device);
    }
    // An adopted session is let go once nothing of it waits in its queue;
    // the batch holds it while fixes it took wait there.
    std::lock_guard<std::mutex> lock(m_adoptedMutex);
    m_adopted.erase(std::remove_if(m_adopted.begin(), m_adopted.end(),
                                   [](const std::shared_ptr<CStoringSession>& device) {
                                       return !device->m_fixQueue.HasWaiting();
                                   }),
                    m_adopted.end());
}

bool CDBThread::Pass(bool flush) {
    const auto now = std::chrono::steady_clock::now();
    const bool retryDue = flush || now >= m_nextRetry;
    if (m_refusing && !retryDue) {
        return false;
    }
    // Looked at before taking, so a session queueing meanwhile wakes the next pass.
    m_wakeRequested = false;
    TakeQueued();
    PublishHolds();
    const CFixBatch::EResult result = m_batch.Write(*m_db, retryDue);
    PublishHolds();
    if (result == CFixBatch::EResult::Refused) {
        Trace("CDBThread: the fix store refused the transaction (%s)",
              m_db->LastWriteError().c_str());
    }
    // One line per outage, however many attempts it takes.
    if (result == CFixBatch::EResult::Refused && !m_refusing) {
        LogMessage("CDBThread: the fix store refuses writes (%s); fixes wait unacknowledged",
                   m_db->LastWriteError().c_str());
        if (m_server->Events() != nullptr) {
            m_server->Events()->OnFixStoreState(false, m_db->LastWriteError());
        }
    } else if (result == CFixBatch::EResult::Committed && m_refusing) {
        LogMessage("CDBThread: the fix store takes writes again");
        if (m_server->Events() != nullptr) {
            m_server->Events()->OnFixStoreState(true, std::string());
        }
    }
    if (result != CFixBatch::EResult::Nothing) {
        m_refusing = result == CFixBatch::EResult::Refused;
    }
    if (result == CFixBatch::EResult::Committed) {
        m_retryPauseMs = m_timing.openRetryPauseMs;
        if (m_server->Events() != nullptr) {
            m_server->Events()->OnFixesStored(m_batch.StoredSerials());
        }
    }
    if (retryDue && (m_refusing || m_batch.HasRefused())) {
        // A server that is down is asked less and less often.
        m_nextRetry = now + std::chrono::milliseconds(m_retryPauseMs);
        m_retryPauseMs = std::min(m_retryPauseMs * 2,
                                  std::max(m_timing.retryPauseMaxMs, m_timing.openRetryPauseMs));
    }
    return result == CFixBatch::EResult::Committed;
}
