// The fix writer: one thread that stores the fixes the sessions queue. It
// wakes when fixes arrive, takes what every session the server hands it has
// queued, commits it all in one transaction and then has the sessions
// acknowledge the packets stored whole: an acknowledged fix is on disk. The
// server holds its slots' lock only while it hands the sessions over, never
// during database work.
#pragma once

#include "server/FixBatch.h"
#include "server/FixWriterTiming.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CFixStore;
class CFixWriterHost;
class CStoringSession;

class CDBThread {
public:
    static constexpr int kOpenAttempts = 7;

    CDBThread(CFixWriterHost* server, const CFixWriterTiming& timing = CFixWriterTiming());
    ~CDBThread();
    CDBThread(const CDBThread&) = delete;
    CDBThread& operator=(const CDBThread&) = delete;

    // Starts the thread; false when it could not be started.
    bool Start();
    // Fixes were queued: asks for a pass now (any thread, cheap when one is
    // already asked for).
    void WakeUp();
    // Takes over an ended session whose queued fixes are not stored yet, so
    // that its slot can serve the next terminal however long the store
    // refuses writes. Its fixes are taken like any session's.
    void Adopt(std::shared_ptr<CStoringSession> ended);
    // Makes a last pass that writes every queued fix, then ends the thread;
    // returns once it has ended.
    void StopAndFlush();
    // True when the writer has ended without a store to write to: none was
    // attached, or it could not be opened after seven attempts.
    bool HasGivenUp() const;
    // True from the moment the store is open until the last pass is done:
    // a fix queued meanwhile will be stored. A session that acknowledges
    // only then never acknowledges a fix that cannot be stored.
    bool IsStoring() const { return m_storing; }
    // What the writer holds, as it was after its last look at the sessions
    // or its last write: the backlog a refusing store has built up.
    CWriterHolds Holds() const;

private:
    void Entry();
    bool OpenStore();
    // Waits for queued fixes, the time to retry refused ones, the period's
    // end or the stop; true when stopping. After a pass that committed it
    // does not wait: fixes queued behind those it stored are due at once.
    bool WaitForWork(bool committed);
    // Takes what the sessions have queued and commits it. Fixes the store
    // refused are tried again once the retry pause is over, or at once when
    // flushing (the last pass). True when something was committed.
    bool Pass(bool flush);
    void TakeQueued();
    // Makes what the batch holds readable from other threads.
    void PublishHolds();
    // Sleeps up to ms or until stopped; true when a stop was asked for.
    bool Pause(int ms);

    CFixWriterHost* m_server;
    CFixStore* m_db = nullptr;
    CFixWriterTiming m_timing;
    std::thread m_thread;
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_wakeRequested{false};
    bool m_stopRequested = false; // guarded by m_wakeMutex
    std::atomic<bool> m_gaveUp{false};
    std::atomic<bool> m_storing{false};
    std::mutex m_adoptedMutex;
    std::vector<std::shared_ptr<CStoringSession>> m_adopted; // guarded by m_adoptedMutex
    mutable std::mutex m_holdsMutex;
    CWriterHolds m_holds; // guarded by m_holdsMutex
    // Only the writer thread uses what follows.
    CFixBatch m_batch;
    // The file refuses every write (locked, full, read-only): fixes wait,
    // unacknowledged, and the writer tries again after the retry pause.
    bool m_refusing = false;
    std::chrono::steady_clock::time_point m_nextRetry;
    int m_retryPauseMs = 0;
};
