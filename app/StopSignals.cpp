#include "StopSignals.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
// What the handler may touch: lock-free atomics only.
std::atomic<int> g_writeFd{-1};
std::atomic<bool> g_arrived{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler may only use lock-free atomics");

// Written by the destructor: no signal has this number.
constexpr unsigned char kWatcherEnd = 0;
} // namespace

CStopSignals::CStopSignals(std::function<void(int)> onSignal) : m_onSignal(std::move(onSignal)) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    m_readFd = fds[0];
    m_writeFd = fds[1];
    // A handler must never block, even when the watcher falls behind.
    fcntl(m_writeFd, F_SETFL, fcntl(m_writeFd, F_GETFL) | O_NONBLOCK);
    g_arrived = false;
    g_writeFd = m_writeFd;
    m_watcher = std::thread(&CStopSignals::Watch, this);

    struct sigaction action = {};
    action.sa_handler = &CStopSignals::Handle;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kCount; ++i) {
        sigaction(kSignals[i], &action, &m_previous[i]);
    }
}

CStopSignals::~CStopSignals() {
    if (m_readFd < 0) {
        return;
    }
    // Ignored first, so that no handler starts from here on and g_arrived
    // holds its final value.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int signal : kSignals) {
        sigaction(signal, &ignore, nullptr);
    }
    if (!g_arrived) {
        for (int i = 0; i < kCount; ++i) {
            sigaction(kSignals[i], &m_previous[i], nullptr);
        }
    }
    const unsigned char end = kWatcherEnd;
    while (write(m_writeFd, &end, 1) < 0 && errno == EINTR) {
    }
    m_watcher.join();
    g_writeFd = -1;
    close(m_writeFd);
    close(m_readFd);
}

void CStopSignals::Handle(int signal) {
    const int savedErrno = errno;
    g_arrived = true;
    const int fd = g_writeFd;
    if (fd >= 0) {
        const auto number = static_cast<unsigned char>(signal);
        // A full pipe already holds a signal for the watcher; this one adds nothing.
        [[maybe_unused]] const ssize_t written = write(fd, &number, 1);
    }
    errno = savedErrno;
}

void CStopSignals::Watch() {
    while (true) {
        unsigned char number = kWatcherEnd;
        const ssize_t got = read(m_readFd, &number, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != 1 || number == kWatcherEnd) {
            return;
        }
        m_onSignal(number);
    }
}
