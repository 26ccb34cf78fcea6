// Times the terminal list over a fleet of terminals in gps.db (1,000 by
// default, 200 of them online): the store read at start (on the worker),
// and on the GUI thread what one redraw costs, split into the rebuild of the
// rows (Update: filter and sort) and the paint of the rows in view, for a
// fleet notice (a terminal leaves or comes back), the one-second age redraw,
// a header click, a keystroke in the filter box and a scrolled page.
//
// Usage: xvfb-run -a build/bench/fleet_list/bench_fleet_list [terminals] [runs]
#include "bench/GuiBenchTiming.h"
#include "server/ClientDeviceCollection.h"
#include "store/FixStatements.h"
#include "store/FixStoreFactory.h"
#include "views/DevListCtrl.h"
#include "views/FleetModel.h"
#include "views/TerminalListPane.h"

#include <glib.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/sizer.h>
#include <wx/srchctrl.h>
#include <wx/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>
#include <vector>

namespace {
using Clock = BenchClock;

// Sits in front of the list's row window and times each paint it handles.
class CPaintTimer : public wxEvtHandler {
public:
    bool ProcessEvent(wxEvent& event) override {
        if (event.GetEventType() != wxEVT_PAINT) {
            return wxEvtHandler::ProcessEvent(event);
        }
        const auto begin = Clock::now();
        const bool handled = wxEvtHandler::ProcessEvent(event);
        m_total += MillisecondsSince(begin);
        ++m_paints;
        return handled;
    }
    double m_total = 0; // every paint's time, added up
    int m_paints = 0;
};

void Report(const char* what, std::vector<double> times) {
    ReportTimes(what, times, 40);
}

// Runs the toolkit's loop and idle handling until nothing is left to do
// and the expected paint has come; false after ten seconds.
bool Settle(const std::function<bool()>& done) {
    const auto start = Clock::now();
    do {
        while (g_main_context_pending(nullptr)) {
            g_main_context_iteration(nullptr, FALSE);
        }
        wxTheApp->ProcessIdle();
        g_main_context_iteration(nullptr, FALSE);
    } while (!done() && MillisecondsSince(start) < 10000);
    return done();
}

struct CRedraw {
    std::vector<double> rebuild;
    std::vector<double> paint;
};

// Times one change: the rows rebuilt by change(), then the paints it causes
// (the list paints once its rows are laid out, at idle time): all paints
// within kQuietMs added up.
void Time(CPaintTimer& paints, CRedraw& into, const std::function<void()>& change) {
    constexpr double kQuietMs = 60;
    const int before = paints.m_paints;
    const double paintedBefore = paints.m_total;
    const auto begin = Clock::now();
    change();
    into.rebuild.push_back(MillisecondsSince(begin));
    // Quiet: kQuietMs without a paint once the first has come.
    int seen = before;
    auto last = Clock::now();
    Settle([&] {
        if (paints.m_paints != seen) {
            seen = paints.m_paints;
            last = Clock::now();
        }
        return seen != before && MillisecondsSince(last) > kQuietMs;
    });
    if (paints.m_paints == before) {
        std::fprintf(stderr, "no paint came\n");
        std::exit(1);
    }
    into.paint.push_back(paints.m_total - paintedBefore);
}

void Report(const char* what, const CRedraw& redraw) {
    std::string name = std::string(what) + ": rows";
    Report(name.c_str(), redraw.rebuild);
    name = std::string(what) + ": paint";
    Report(name.c_str(), redraw.paint);
}
} // namespace

int main(int argc, char** argv) {
    const int terminals = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 100;
    constexpr int kOnline = 200;
    char pattern[] = "/tmp/kovrin_fleet_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) {
        return 1;
    }
    wxApp::SetInstance(new CBenchApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 2;
    }

    std::unique_ptr<CFixStore> store = MakeFixStore(DbParams{});
    const auto now = static_cast<uint32_t>(wxGetUTCTime());
    if (!store->Open() || !store->BeginWrite()) {
        return 1;
    }
    for (int i = 0; i < terminals; ++i) {
        const uint32_t serial = 100000 + static_cast<uint32_t>(i);
        const xGpsFix_t fix{now - static_cast<uint32_t>(i % 5000),
                            52.0f + (i % 100) / 100.0f,
                            21.0f + (i % 37) / 37.0f,
                            100,
                            static_cast<float>(i % 60),
                            0};
        int stored = 0;
        if (!store->CreateFixTable(FixTableName(serial)) ||
            !store->AppendFixes(FixTableName(serial), &fix, 1, &stored)) {
            return 1;
        }
    }
    if (!store->CommitWrite()) {
        return 1;
    }

    CClientDeviceCollection registry;
    for (int i = 0; i < kOnline; ++i) {
        CClientDeviceItem item;
        item.m_index = i;
        item.m_serial = 100000 + static_cast<uint32_t>(i * (terminals / kOnline));
        item.m_fwVersion = 123;
        registry.AddItem(item);
    }
    CFleetModel fleet(registry);
    fleet.RegistryChanged();

    auto* frame = new wxFrame(nullptr, wxID_ANY, "list bench", wxDefaultPosition, wxSize(700, 800));
    auto* pane = new CTerminalListPane(frame, fleet, wxID_ANY);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(pane, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();
    CDevListCtrl& list = *pane->List();
    fleet.Observe([&](const std::set<uint32_t>&) { list.Update(); });

    const auto readBegin = Clock::now();
    fleet.SetDatabase(store.get(), false);
    Settle([&] { return fleet.IsSettled() && list.GetItemCount() == terminals; });
    std::printf("%d terminals, %d online; store read at start (worker) %.0f ms\n", terminals,
                kOnline, MillisecondsSince(readBegin));

    // The row window is the list's largest child (the other is the header).
    wxWindow* rows = nullptr;
    for (wxWindow* child : list.GetChildren()) {
        if (rows == nullptr || child->GetSize().y > rows->GetSize().y) {
            rows = child;
        }
    }
    CPaintTimer paints;
    rows->PushEventHandler(&paints);
    Settle([] { return true; });

    CRedraw notice, age, sort, filter, scroll;
    for (int i = 0; i < runs; ++i) {
        Time(paints, notice, [&] {
            // One terminal leaves or comes back: the model's notice rebuilds.
            if (i % 2 == 0) {
                registry.RemoveItem(0);
            } else {
                CClientDeviceItem item;
                item.m_serial = 100000;
                registry.AddItem(item);
            }
            fleet.RegistryChanged();
            list.Update();
        });
        Time(paints, age, [&] { list.Refresh(false); });
        Time(paints, sort, [&] { list.SortBy(i % CDevListCtrl::kColumns, i % 2 == 0); });
        // A serial typed in the filter box, then the box cleared.
        for (const char* text : {"1005", ""}) {
            Time(paints, filter, [&] {
                pane->Filter()->ChangeValue(text);
                list.SetFilter(pane->Filter()->GetValue());
            });
        }
        Time(paints, scroll, [&] { list.EnsureVisible(i % 2 == 0 ? list.GetItemCount() - 1 : 0); });
    }
    Report("fleet notice (a terminal leaves)", notice);
    Report("age redraw (every second)", age);
    Report("header click (sort)", sort);
    Report("filter keystroke", filter);
    Report("scroll to the end and back", scroll);

    rows->PopEventHandler();
    frame->Destroy();
    wxTheApp->ProcessIdle();
    wxEntryCleanup();
    return 0;
}
