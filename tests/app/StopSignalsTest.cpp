// The stop signals inside this process. raise() runs the handler before it
// returns, so a signal the handlers did not catch ends the test process.
#include "StopSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {
constexpr int kGuardMs = 10000; // only guards against a hang

// The calls made on the watcher thread.
class CSignalLog {
public:
    void Add(int signal) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signals.push_back(signal);
        m_changed.notify_all();
    }

    // The signals seen once there are count of them; fewer after the guard.
    std::vector<int> WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is tested before sleeping, so signals logged before the call are not
        // missed.
        m_changed.wait_for(lock, std::chrono::milliseconds(kGuardMs),
                           [&] { return m_signals.size() >= count; });
        return m_signals;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_signals;
};

void MarkerHandler(int) {}

// The struct keyword is required because a function named sigaction hides the type. A null new
// action makes the call a pure query.
struct sigaction Disposition(int signal) {
    struct sigaction current = {};
    sigaction(signal, nullptr, &current);
    return current;
}

void RestoreDefaults() {
    for (int signal : CStopSignals::kSignals) {
        std::signal(signal, SIG_DFL);
    }
}

class CStopSignalsTest : public testing::TestWithParam<int> {
protected:
    // A caught signal leaves all of them ignored, which would otherwise carry over into the next
    // test.
    void TearDown() override { RestoreDefaults(); }
};

TEST_P(CStopSignalsTest, EverySignalReachesTheWatcherAndARepeatLeavesTheProcessAlive) {
    const int signal = GetParam();
    CSignalLog log;
    // log is declared first and so destroyed last, which keeps the callback's reference valid
    // while the watcher lives.
    CStopSignals signals([&log](int number) { log.Add(number); });
    ASSERT_EQ(raise(signal), 0);
    ASSERT_EQ(raise(signal), 0);
    EXPECT_EQ(log.WaitFor(2), std::vector<int>({signal, signal}));
}

TEST_P(CStopSignalsTest, OnceASignalCameTheSignalsStayIgnored) {
    CSignalLog log;
    {
        // The inner scope destroys the watcher before the dispositions are examined.
        CStopSignals signals([&log](int number) { log.Add(number); });
        ASSERT_EQ(raise(GetParam()), 0);
        ASSERT_EQ(log.WaitFor(1).size(), 1u);
    }
    for (int signal : CStopSignals::kSignals) {
        EXPECT_EQ(Disposition(signal).sa_handler, SIG_IGN) << signal;
        // raise returns 0 for an ignored signal too; reaching the next pass shows that the process
        // survived.
        EXPECT_EQ(raise(signal), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, CStopSignalsTest, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                             // Gives names such as TERM, without the SIG prefix.
                             return std::string(sigabbrev_np(info.param));
                         });

TEST(CStopSignals, WithoutASignalTheEarlierHandlersComeBack) {
    // Covers three earlier states at once: SIGHUP with a handler, SIGINT ignored and SIGTERM at
    // its default.
    struct sigaction marker = {};
    marker.sa_handler = &MarkerHandler;
    sigemptyset(&marker.sa_mask);
    sigaction(SIGHUP, &marker, nullptr);
    std::signal(SIGINT, SIG_IGN);
    {
        CStopSignals signals([](int) {});
        // Shows that the handler really was replaced; without this, the check after the scope
        // would pass even if nothing had been installed.
        EXPECT_NE(Disposition(SIGHUP).sa_handler, &MarkerHandler);
    }
    EXPECT_EQ(Disposition(SIGHUP).sa_handler, &MarkerHandler);
    EXPECT_EQ(Disposition(SIGINT).sa_handler, SIG_IGN);
    EXPECT_EQ(Disposition(SIGTERM).sa_handler, SIG_DFL);
    // A plain TEST has no fixture TearDown, so the defaults are restored by hand.
    RestoreDefaults();
}
} // namespace
