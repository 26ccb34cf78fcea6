// The log sink: each call reaches the installed sink once, formatted whole,
// from any thread; without a sink lines go nowhere.
#include "protocol/Log.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(LogTest, LinesFromManyThreadsEachArriveWholeAndOnce) {
    constexpr int kThreads = 4;
    constexpr int kLines = 250;
    CLogCapture log;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, since the loop changes t while the threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                LogMessage("thread %d line %03d of %s\n", t, i, "many");
            }
        });
    }
    // All threads must have ended before the lines are read, or some could still be missing.
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::vector<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kLines; ++i) {
            char line[64];
            std::snprintf(line, sizeof line, "thread %d line %03d of many\n", t, i);
            expected.push_back(line);
        }
    }
    std::vector<std::string> lines = log.Lines();
    // Arrival order between threads is not fixed, so the lines are sorted. The expected list is
    // already in text order, because thread numbers have one digit and line numbers are padded to
    // three.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, expected);
}

TEST(LogTest, TheSinkGoesBackToThePreviousOneAndNoSinkDropsLines) {
    // SetLogSink returns the sink it replaces; an empty result shows that none was installed
    // before this test.
    const LogSink none = SetLogSink({});
    EXPECT_FALSE(none);
    LogMessage("dropped");
    {
        CLogCapture log;
        LogWarning("kept %d", 1);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"kept 1"});
    }
    // The capture has gone out of scope and put back what was there before it, which was no sink.
    EXPECT_FALSE(SetLogSink({}));
}

} // namespace
