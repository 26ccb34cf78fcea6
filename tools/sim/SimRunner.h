// Runs a crowd of simulated terminals on one thread: a poll loop over their
// sockets plus their timers. Cheap enough for hundreds of terminals.
#pragma once

#include "tools/sim/SimOptions.h"
#include "tools/sim/SimStats.h"
#include "tools/sim/SimTerminal.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CSimRunner {
public:
    CSimRunner(const CSimOptions& options, CSimReport report);
    ~CSimRunner();

    // Resolves the station's address; false with a reason when it cannot.
    bool Resolve(std::string& error);
    // Runs until stop is set, the run's duration has passed, a bounded flood
    // has finished or every terminal has failed. tick is called about once a
    // second with the seconds since the start.
    void Run(const std::atomic<bool>& stop, const std::function<void(double)>& tick = {});

    CSimStats& Stats() { return m_stats; }
    double Elapsed() const { return m_elapsed; }
    // The terminals after the run (their last state is kept).
    const std::vector<std::unique_ptr<CSimTerminal>>& Terminals() const { return m_terminals; }

private:
    const CSimOptions m_options;
    CSimReport m_report;
    CSimAddress m_address;
    CSimStats m_stats;
    std::vector<std::unique_ptr<CSimTerminal>> m_terminals;
    double m_elapsed = 0;
};

// Microseconds of a monotonic clock.
int64_t SimNow();
