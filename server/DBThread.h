// The fix writer: one thread that moves the fixes queued by the sessions
// into the fix store, in passes over the server's slots. A pass holds the
// server's mutex from start to end, so no session ends or is destroyed in
// the middle of it.
#pragma once

#include "protocol/Records.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CMtServer;
class CDatabase;
class CClientDevice;

struct CFixWriterTiming {
    int passPeriodMs = 15000;    // pause between two passes
    int openRetryPauseMs = 3000; // pause between attempts to open the store, and
                                 // between attempts to write fixes it refused
};

class CDBThread {
public:
    static constexpr int kOpenAttempts = 7;
    // Fixes per insert, and the queue length worth a write.
    static constexpr unsigned kBatchSize = 20;

    CDBThread(CMtServer* server, const CFixWriterTiming& timing = CFixWriterTiming());
    ~CDBThread();
    CDBThread(const CDBThread&) = delete;
    CDBThread& operator=(const CDBThread&) = delete;

    // Starts the thread; false when it could not be started.
    bool Start();
    // Asks for a pass now instead of at the end of the pause.
    void WakeUp();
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

private:
    void Entry();
    bool OpenStore();
    // One walk over the slots. With flush set, every queued fix is written,
    // not only queues of 20 or more and those of ended sessions.
    void Pass(bool flush);
    // Creates the session's tables unless done; false when the fix table
    // could not be created or the sensor table failed this time.
    bool PrepareTables(CClientDevice& device, int index);
    void WriteQueue(CClientDevice& device, int index, unsigned len);
    // Writes the fixes of a table that the store refused before, as far as
    // it takes them now.
    void StoreKept(const std::string& table);
    // Retries every table's kept fixes, at most once per retry pause
    // unless flushing.
    void StoreAllKept(bool flush);
    // Sleeps up to ms or until woken; true when a stop was asked for.
    bool Pause(int ms);

    CMtServer* m_server;
    CDatabase* m_db = nullptr;
    CFixWriterTiming m_timing;
    std::thread m_thread;
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_wakeRequested = false;
    bool m_stopRequested = false;
    std::atomic<bool> m_gaveUp{false};
    std::atomic<bool> m_storing{false};
    // Popped fixes the store refused (full disk, locked file, a table gone
    // behind the station's back), oldest first per table. They are written
    // before anything newer of the same table; meanwhile that session's queue
    // fills and its terminal waits for its ACK. Only the writer thread uses it.
    std::map<std::string, std::vector<xGpsFix_t>> m_kept;
    std::chrono::steady_clock::time_point m_nextKeptRetry;
    // The store refused a write for a reason of the whole file (locked,
    // full, read-only): the pass ends early instead of waiting out the
    // same refusal for every terminal while it holds the server's mutex.
    bool m_passRefused = false;
};
