// Runs the track page's reads of the fix store on a thread of its own, one
// at a time, so a slow server or a locked table never holds the window.
// A read asked for while another runs waits for it; one waiting is
// replaced by a newer one. The reads hand their results to the window
// themselves (CallAfter) with their number, by which the window tells the
// newest's from older ones.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class CStoreReader {
public:
    using Read = std::function<void(unsigned number)>;

    CStoreReader();
    // Waits for the read running, if any (a store read is bounded by the
    // store's own timeouts), and drops the one waiting.
    ~CStoreReader();
    CStoreReader(const CStoreReader&) = delete;
    CStoreReader& operator=(const CStoreReader&) = delete;

    // Queues read in place of any waiting; its number, newer than any before.
    unsigned Post(Read read);
    // Drops the read waiting, if any.
    void DropWaiting();

private:
    void Loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    Read m_waiting;        // guarded by m_mutex
    unsigned m_newest = 0; // guarded by m_mutex
    unsigned m_waitingNumber = 0;
    bool m_stop = false;
    std::thread m_thread;
};
