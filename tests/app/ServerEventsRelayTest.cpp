// The relay hands notifications to the GUI thread's window; a burst of list
// changes costs one refresh, and one dropped while no window was attached
// does not stop the later ones. Log lines from any thread reach the
// toolkit's log in order, with the time they were logged.
#include "ServerEventsRelay.h"
#include "StationFixture.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/time.h>

#include <string>
#include <thread>
#include <vector>

namespace {

class CCountingTarget : public CServerEvents {
public:
    void OnDeviceListChanged() override { ++m_listChanges; }
    void OnReportReceived() override { ++m_reports; }
    int m_listChanges = 0;
    int m_reports = 0;
};

TEST(ServerEventsRelayTest, NoticesDroppedWithoutAWindowDoNotStopLaterOnes) {
    CGuiRelay relay(*wxTheApp);
    relay.OnDeviceListChanged();
    relay.OnReportReceived();
    RunQueued();
    CCountingTarget target;
    relay.Attach(&target);
    for (int i = 0; i < 3; ++i) {
        relay.OnDeviceListChanged();
        relay.OnReportReceived();
    }
    EXPECT_TRUE(RunUntil([&] { return target.m_listChanges == 1 && target.m_reports == 1; }));
    RunQueued();
    EXPECT_EQ(target.m_listChanges, 1);
    EXPECT_EQ(target.m_reports, 1);
    relay.Attach(nullptr);
}

struct CLoggedLine {
    wxLogLevel level;
    std::string text;
    wxLongLong_t timestampMs;
};

// Records what reaches the toolkit's log, as the log pane would show it.
class CLineRecorder : public wxLog {
public:
    CLineRecorder() : m_previous(wxLog::SetActiveTarget(this)) {}
    ~CLineRecorder() override { wxLog::SetActiveTarget(m_previous); }
    std::vector<CLoggedLine> m_lines;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message,
                     const wxLogRecordInfo& info) override {
        m_lines.push_back({level, message.ToStdString(wxConvUTF8), info.timestampMS});
    }

private:
    wxLog* m_previous;
};

TEST(ServerEventsRelayTest, LogLinesFromAnyThreadArriveInOrderWithTheTimeTheyWereLogged) {
    constexpr int kWorkerLines = 200;
    CGuiRelay relay(*wxTheApp);
    CLineRecorder recorder;
    const wxLongLong_t before = wxGetUTCTimeMillis().GetValue();
    relay.Log(LogLevel::Message, "from the GUI thread\n");
    // Shown at once, not queued behind the event loop.
    ASSERT_EQ(recorder.m_lines.size(), 1u);
    std::thread worker([&] {
        for (int i = 0; i < kWorkerLines; ++i) {
            relay.Log(i == 0 ? LogLevel::Warning : LogLevel::Message, "line " + std::to_string(i));
        }
    });
    worker.join();
    const wxLongLong_t logged = wxGetUTCTimeMillis().GetValue();
    ASSERT_TRUE(RunUntil([&] { return recorder.m_lines.size() == kWorkerLines + 1u; }));
    EXPECT_EQ(recorder.m_lines[0].text, "from the GUI thread\n");
    EXPECT_EQ(recorder.m_lines[1].level, static_cast<wxLogLevel>(wxLOG_Warning));
    for (int i = 0; i < kWorkerLines; ++i) {
        const CLoggedLine& line = recorder.m_lines[static_cast<size_t>(i) + 1];
        EXPECT_EQ(line.text, "line " + std::to_string(i));
        EXPECT_GE(line.timestampMs, before);
        EXPECT_LE(line.timestampMs, logged);
    }
}

} // namespace
