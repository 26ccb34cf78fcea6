// The fix writer: one thread that moves the fixes queued by the sessions
// into the fix store, in passes over the server's slots.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class CMtServer;

struct CFixWriterTiming {
    int passPeriodMs = 15000;    // pause between two passes
    int openRetryPauseMs = 3000; // pause between attempts to open the store
};

class CDBThread {
public:
    CDBThread(CMtServer* server, const CFixWriterTiming& timing = CFixWriterTiming());
    ~CDBThread();

    // Starts the thread; false when it could not be started.
    bool Start();
    // Asks for a pass now instead of at the end of the pause.
    void WakeUp();
    // Makes a last pass that writes every queued fix, then ends the thread;
    // returns once it has ended.
    void StopAndFlush();
    // True when the store could not be opened after seven attempts and the
    // writer has ended.
    bool HasGivenUp() const;

private:
    void Entry();

    CMtServer* m_server;
    CFixWriterTiming m_timing;
    std::thread m_thread;
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_wakeRequested = false;
    bool m_stopRequested = false;
    std::atomic<bool> m_gaveUp{false};
};
