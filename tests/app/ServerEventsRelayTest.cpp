// The relay hands notifications to the GUI thread's window; a burst of list
// changes costs one refresh, and one dropped while no window was attached
// does not stop the later ones.
#include "ServerEventsRelay.h"
#include "StationFixture.h"

#include <wx/app.h>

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

} // namespace
