// One thread that runs jobs one at a time in the order they were queued,
// for work no window may wait for (a serial port, a database). A job queued
// in a lane replaces the job of that lane still waiting, so of a kind of
// work asked for again and again only the newest runs; jobs queued without
// a lane all run.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class CWorkerThread {
public:
    using Job = std::function<void()>;
    static constexpr int kNoLane = -1;

    CWorkerThread();
    // Stop().
    ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // Ignored once stopping.
    void Queue(Job job, int lane = kNoLane);
    // Drops the job of that lane still waiting, if any.
    void DropWaiting(int lane);
    // Drops the jobs waiting and waits for the one under way (which its
    // owner may have told to end early); no job runs afterwards.
    void Stop();

private:
    struct CWaiting {
        int lane;
        Job job;
    };

    void Run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<CWaiting> m_waiting; // guarded by m_mutex
    bool m_stopping = false;        // guarded by m_mutex
    std::thread m_thread;
};
