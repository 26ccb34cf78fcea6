/*
 * Callers put jobs into a deque under the mutex and wake the thread, whose loop takes the front
 * job and runs it. Stopping sets a flag, empties the deque and joins the thread, which cannot be
 * started again.
 */
#include "protocol/WorkerThread.h"

#include <algorithm>

// m_thread is the last member declared, so the mutex, condition and deque that Run uses exist
// before the thread starts.
CWorkerThread::CWorkerThread() : m_thread([this] { Run(); }) {}

CWorkerThread::~CWorkerThread() {
    Stop();
}

void CWorkerThread::Queue(Job job, int lane) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) {
            return;
        }
        const auto same = std::find_if(m_waiting.begin(), m_waiting.end(),
                                       [lane](const CWaiting& w) { return w.lane == lane; });
        if (lane != kNoLane && same != m_waiting.end()) {
            // The new job takes over the old one's place: with lanes 1 and 2 waiting, another job
            // for lane 1 still runs before lane 2.
            same->job = std::move(job);
        } else {
            m_waiting.push_back({lane, std::move(job)});
        }
    }
    m_wake.notify_one();
}

void CWorkerThread::DropWaiting(int lane) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(),
                                   [lane](const CWaiting& w) { return w.lane == lane; }),
                    m_waiting.end());
}

void CWorkerThread::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_waiting.clear();
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CWorkerThread::Run() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
            if (m_stopping) {
                return;
            }
            job = std::move(m_waiting.front().job);
            m_waiting.pop_front();
        }
        // Runs with the mutex released, so a job may itself call Queue.
        job();
    }
}
