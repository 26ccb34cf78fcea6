/*
 * Looks up the station's address and then drives the simulated terminals until the run ends.
 * Resolve has to succeed before Run, because the terminals connect to the address it stored. Each
 * pass of Run collects the sockets that want events, waits in poll, hands out what arrived and
 * then gives the terminals their timer call. The terminals share m_stats and add to it as they go.
 */
#include "tools/sim/SimRunner.h"

#include <netdb.h>
#include <poll.h>

#include <chrono>
#include <cstring>

namespace {

constexpr int kPollMillis = 5; // timer resolution of the loop

} // namespace

int64_t SimNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CSimRunner::CSimRunner(const CSimOptions& options, CSimReport report)
    : m_options(options), m_report(std::move(report)) {}

// Members are destroyed in reverse order, so the terminals go before m_stats, which they still
// update when they drop their connections.
CSimRunner::~CSimRunner() = default;

bool CSimRunner::Resolve(std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(m_options.port);
    const int status = ::getaddrinfo(m_options.host.c_str(), port.c_str(), &hints, &found);
    if (status != 0 || found == nullptr) {
        error = "cannot resolve " + m_options.host + ": " + ::gai_strerror(status);
        return false;
    }
    // Only the first address found is kept; there is no second attempt with another one.
    std::memcpy(&m_address.address, found->ai_addr, found->ai_addrlen);
    m_address.length = found->ai_addrlen;
    ::freeaddrinfo(found);
    return true;
}

void CSimRunner::Run(const std::atomic<bool>& stop, const std::function<void(double)>& tick) {
    const int64_t start = SimNow();
    const int64_t end = m_options.durationSeconds > 0
                            ? start + static_cast<int64_t>(m_options.durationSeconds * 1e6)
                            : INT64_MAX;
    m_terminals.clear();
    for (int i = 0; i < m_options.count; ++i) {
        m_terminals.push_back(std::make_unique<CSimTerminal>(
            m_options, m_address, m_options.firstSerial + static_cast<uint32_t>(i), start, m_stats,
            m_report));
    }
    for (auto& terminal : m_terminals) {
        terminal->Start(SimNow());
    }
    std::vector<pollfd> fds;
    std::vector<CSimTerminal*> owners;
    int64_t nextTick = start + 1000000;
    while (!stop.load()) {
        fds.clear();
        owners.clear();
        for (auto& terminal : m_terminals) {
            const short events = terminal->PollEvents();
            if (terminal->Fd() >= 0 && events != 0) {
                fds.push_back({terminal->Fd(), events, 0});
                owners.push_back(terminal.get());
            }
        }
        ::poll(fds.data(), fds.size(), kPollMillis);
        int64_t now = SimNow();
        // fds and owners run in parallel, so index i names the same terminal in both. Sockets are
        // opened only in Start and OnTimer, so no descriptor number is reused between poll and
        // this loop.
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents != 0) {
                owners[i]->OnEvents(fds[i].revents, now);
            }
        }
        // Handling events took time, so the timers get a fresh reading.
        now = SimNow();
        bool allDone = true;
        for (auto& terminal : m_terminals) {
            terminal->OnTimer(now);
            allDone = allDone && terminal->Done(now);
        }
        m_elapsed = static_cast<double>(now - start) / 1e6;
        if (tick && now >= nextTick) {
            nextTick += 1000000;
            tick(m_elapsed);
        }
        if (allDone || now >= end) {
            break;
        }
    }
    m_elapsed = static_cast<double>(SimNow() - start) / 1e6;
}
