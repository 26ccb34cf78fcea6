/*
 * Lets a test wait while events are still handled. RunUntil polls a condition from a timer inside
 * a nested event loop, and RunQueued uses it to wait for a marker queued on the application
 * object.
 */
#include "GuiWait.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/timer.h>

#include <memory>

namespace {
class CUntilTimer : public wxTimer {
public:
    CUntilTimer(wxEventLoopBase& loop, const std::function<bool()>& done, int timeoutMs)
        : m_loop(loop), m_done(done),
          m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)) {}
    void Notify() override {
        if (m_done()) {
            m_met = true;
            m_loop.Exit();
        } else if (std::chrono::steady_clock::now() > m_end) {
            m_loop.Exit();
        }
    }
    bool m_met = false;

private:
    wxEventLoopBase& m_loop;
    // A reference is enough: RunUntil blocks until the loop ends, so the caller's function
    // outlives the timer.
    const std::function<bool()>& m_done;
    std::chrono::steady_clock::time_point m_end;
};
} // namespace

bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done()) {
        return true;
    }
    wxGUIEventLoop loop;
    CUntilTimer timer(loop, done, timeoutMs);
    timer.Start(5);
    loop.Run();
    timer.Stop();
    // The last call catches a condition that came true after the final tick.
    return timer.m_met || done();
}

bool RunQueued() {
    // Shared: a marker that runs after a timed-out wait finds its flag alive.
    auto ran = std::make_shared<bool>(false);
    wxTheApp->CallAfter([ran] { *ran = true; });
    return RunUntil([ran] { return *ran; });
}
