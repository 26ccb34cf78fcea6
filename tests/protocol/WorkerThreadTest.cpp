// The one worker thread class: jobs run one at a time in the order queued,
// a lane keeps only its newest waiting job, and stopping drops what waits
// but lets the job under way finish.
#include "protocol/WorkerThread.h"

#include "Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
// Holds the worker inside a job until opened.
class CGate {
public:
    void Open() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_all();
    }
    void Pass() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_opened.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};
} // namespace

TEST(WorkerThreadTest, RunsJobsInOrderAndKeepsOnlyTheNewestOfALane) {
    CGate gate;
    CRecorder<std::string> ran;
    // Last, so it ends first: its jobs use the gate and the recorder.
    CWorkerThread worker;
    worker.Queue([&] {
        ran.Add("held");
        gate.Pass();
    });
    ASSERT_TRUE(ran.WaitForCount(1));
    // Queued while the worker is held: lane 1's first two are replaced by
    // its third, which keeps the first one's place; lane 2's is dropped.
    worker.Queue([&] { ran.Add("track 1"); }, 1);
    worker.Queue([&] { ran.Add("plain"); });
    worker.Queue([&] { ran.Add("terminals"); }, 2);
    worker.Queue([&] { ran.Add("track 2"); }, 1);
    worker.Queue([&] { ran.Add("track 3"); }, 1);
    worker.DropWaiting(2);
    worker.Queue([&] { ran.Add("last"); });
    gate.Open();
    ASSERT_TRUE(ran.WaitForCount(4));
    EXPECT_EQ(ran.Items(), (std::vector<std::string>{"held", "track 3", "plain", "last"}));
}

TEST(WorkerThreadTest, StopLetsTheJobUnderWayFinishAndDropsTheRest) {
    CGate gate;
    CRecorder<std::string> ran;
    std::atomic<bool> stopping{false};
    CWorkerThread worker;
    worker.Queue([&] {
        ran.Add("started");
        gate.Pass();
        ran.Add(stopping ? "finished while stopping" : "finished");
    });
    worker.Queue([&] { ran.Add("waiting"); });
    ASSERT_TRUE(ran.WaitForCount(1));
    std::thread stopper([&] {
        stopping = true;
        worker.Stop();
        ran.Add("stopped");
    });
    ASSERT_TRUE(WaitUntil([&] { return stopping.load(); }));
    gate.Open();
    stopper.join();
    worker.Queue([&] { ran.Add("after the stop"); });
    EXPECT_EQ(ran.Items(),
              (std::vector<std::string>{"started", "finished while stopping", "stopped"}));
}
