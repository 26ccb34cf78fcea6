// kovrin_sim: simulated tracking terminals for trying, testing and
// benchmarking the station without hardware.
#include "protocol/Log.h"
#include "tools/sim/SimOptions.h"
#include "tools/sim/SimProvision.h"
#include "tools/sim/SimRunner.h"

#include <wx/init.h>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

// Written in the signal handler, where little besides setting an atomic flag is allowed; main
// passes it to the runner's Run, which ends the run.
std::atomic<bool> g_stop{false};

void OnSignal(int) {
    g_stop = true;
}

// Report lines and the progress line share the terminal: a report first
// clears a progress line drawn in place.
class CConsole {
public:
    // Standard error is asked, since reports and progress both go there; redirected to a file,
    // progress is written as plain lines.
    explicit CConsole(bool progress)
        : m_progress(progress), m_inPlace(::isatty(STDERR_FILENO) != 0) {}

    void Line(const std::string& text) {
        // Held over both the clearing and the printing, so a progress redraw from another thread
        // cannot land between them.
        std::lock_guard<std::mutex> lock(m_mutex);
        ClearProgress();
        std::fprintf(stderr, "%s\n", text.c_str());
    }

    void Progress(const std::string& text, double seconds) {
        if (!m_progress) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_inPlace) {
            // Returns to the line's start and erases it first, so a shorter text leaves no tail of
            // the longer one before it.
            std::fprintf(stderr, "\r\033[K%s", text.c_str());
            m_shown = true;
        } else if (static_cast<long>(seconds) % 10 == 0) {
            // Without a terminal, lines come only in seconds divisible by ten: 20.7 is cut to 20
            // and printed, 21.3 to 21 and skipped.
            std::fprintf(stderr, "%s\n", text.c_str());
        }
        std::fflush(stderr);
    }

    // Takes no lock itself: Line calls it with the mutex held, and a std::mutex cannot be locked
    // twice by one thread. Main calls it after Run has returned.
    void ClearProgress() {
        if (m_shown) {
            std::fprintf(stderr, "\r\033[K");
            m_shown = false;
        }
    }

private:
    std::mutex m_mutex;
    bool m_progress;
    bool m_inPlace;
    bool m_shown = false;
};

} // namespace

int main(int argc, char** argv) {
    CSimOptions options;
    std::string error;
    bool help = false;
    if (!ParseSimOptions(argc, argv, options, error, help)) {
        std::fprintf(stderr, "kovrin_sim: %s\n\n%s", error.c_str(), SimUsage("kovrin_sim").c_str());
        return 2;
    }
    if (help) {
        std::printf("%s", SimUsage("kovrin_sim").c_str());
        return 0;
    }
    if (options.provision) {
        const std::string tool = FindTerminalsTool();
        if (tool.empty()) {
            std::printf("%s", ProvisionCommands(options, "build/kovrin_terminals").c_str());
            return 1;
        }
        std::string out;
        const int failures = ProvisionTerminals(options, tool, out);
        std::printf("%s", out.c_str());
        return failures == 0 ? 0 : 1;
    }

    // Declared before the console and the runner, so it is destroyed after them.
    wxInitializer initializer;
    if (!initializer.IsOk()) {
        std::fprintf(stderr, "kovrin_sim: the toolkit could not be initialised\n");
        return 1;
    }
    CConsole console(options.progress);
    if (options.verbose) {
        SetLogSink([&console](LogLevel, const std::string& text) {
            // Line adds its own newline, so trailing ones are cut. A text of newlines alone finds
            // npos, which plus 1 wraps to 0 and gives an empty line.
            console.Line(text.substr(0, text.find_last_not_of('\n') + 1));
        });
    }
    CSimRunner runner(options, [&console](const std::string& line) { console.Line(line); });
    if (!runner.Resolve(error)) {
        std::fprintf(stderr, "kovrin_sim: %s\n", error.c_str());
        return 1;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // Writing to a socket the station has closed then fails with EPIPE instead of ending the whole
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    console.Line("kovrin_sim: " + std::to_string(options.count) + " terminal(s) from serial " +
                 std::to_string(options.firstSerial) + " to " + options.host + ":" +
                 std::to_string(options.port) + (options.flood ? ", flood mode" : "") +
                 "; Ctrl-C ends the run");
    runner.Run(g_stop, [&](double seconds) {
        console.Progress(runner.Stats().ProgressLine(seconds), seconds);
    });
    console.ClearProgress();
    std::printf("%s", runner.Stats().Summary(runner.Elapsed()).c_str());
    const CSimCounts counts = runner.Stats().Counts();
    // One terminal's failure does not fail the run: 3 failed of 10 exits with 0, 10 of 10 with 1.
    return counts.failed == counts.terminals ? 1 : 0;
}
