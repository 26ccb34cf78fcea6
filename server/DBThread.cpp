#include "server/DBThread.h"

CDBThread::CDBThread(CMtServer* server, const CFixWriterTiming& timing)
    : m_server(server), m_timing(timing) {}

CDBThread::~CDBThread() {
    StopAndFlush();
}

bool CDBThread::Start() {
    if (m_thread.joinable()) {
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

void CDBThread::Entry() {
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    m_wake.wait(lock, [this] { return m_stopRequested; });
}
