// Runs a page's reads of the fix store on a thread of its own, one at a
// time, so a slow server, a locked table or a keyring waiting for a person
// never holds the window. A read asked for while another runs waits for
// it; one waiting is replaced by a newer one of its lane (the newest list
// of terminals, the newest track), and lanes take turns in the order
// asked. The reads hand their results to the window themselves (CallAfter)
// with their number, by which the window tells the newest's from older
// ones.
#pragma once

#include "protocol/WorkerThread.h"

#include <functional>

class CStoreReader {
public:
    using Read = std::function<void(unsigned number)>;

    // Queues read in place of any waiting in its lane; returns its number,
    // newer than any before. GUI thread.
    unsigned Post(Read read, int lane = 0);
    // Drops the read of that lane still waiting, if any.
    void DropWaiting(int lane = 0) { m_worker.DropWaiting(lane); }

private:
    unsigned m_newest = 0; // GUI thread only
    // Last: it ends (waiting for the read under way, a store read being
    // bounded by the store's own timeouts) before anything else goes.
    CWorkerThread m_worker;
};
