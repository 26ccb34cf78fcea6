// SIGTERM, SIGINT and SIGHUP as ordinary calls. The handler only writes the
// signal's number to a pipe; a thread of its own reads the pipe and makes the
// call, so no toolkit code ever runs inside a signal handler.
#pragma once

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

class CStopSignals {
public:
    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
    static constexpr int kCount = sizeof(kSignals) / sizeof(kSignals[0]);

    // Installs the handlers. onSignal runs on the watcher thread, once for
    // every signal that arrives. One object at a time: the handler finds the
    // pipe through a process-wide descriptor.
    explicit CStopSignals(std::function<void(int)> onSignal);
    // Puts back the handlers found at construction. Once a signal has
    // arrived the three stay ignored instead: the process is ending, and a
    // repeat must not cut that short.
    ~CStopSignals();
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

private:
    static void Handle(int signal);
    void Watch();

    std::function<void(int)> m_onSignal;
    int m_readFd = -1;
    int m_writeFd = -1;
    struct sigaction m_previous[kCount] = {};
    std::thread m_watcher;
};
