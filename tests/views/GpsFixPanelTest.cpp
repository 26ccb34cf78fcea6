// The "GPS track" page against real gps.db files in a temporary working
// directory: which rows a load shows, the commands of the main window, the
// map addresses and the terminal choice. Message boxes and the browser are
// replaced by recorders.
#include "views/GpsFixPanel.h"

#include "store/Database.h"

#include "GpsFixTestFiles.h"
#include "GuiWait.h"
#include "LogCapture.h"
#include "views/CommandIds.h"
#include "views/GpsFixCtrl.h"
#include "views/TrackExporter.h"
#include "views/TrackSettings.h"
#include "views/TrackView.h"

#include <wx/aui/auibook.h>
#include <wx/choice.h>
#include <wx/frame.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {
const std::string kTable = "gpsfix032395";

struct CPromptCall {
    wxString message;
    wxString caption;
    long style;
};

class GpsFixPanelTest : public testing::Test {
protected:
    void SetUp() override {
        // The plain drawing: these tests look at its pixels.
        CTileSettings tiles = CTileSettings::Load(wxConfigBase::Get());
        tiles.useTiles = false;
        tiles.Save(wxConfigBase::Get());
        m_frame = new wxFrame(nullptr, wxID_ANY, "track", wxDefaultPosition, wxSize(800, 500));
        m_panel = new CGpsFixPanel(m_frame, ID_FIX_PANEL);
        m_panel->SetPrompt([this](const wxString& message, const wxString& caption, long style) {
            m_prompts.push_back({message, caption, style});
            return wxOK;
        });
        m_panel->SetBrowserLauncher([this](const wxString& url) {
            m_opened.push_back(url);
            return true;
        });
        m_panel->SetDatabase(&m_db);
    }
    void TearDown() override { delete m_frame; }

    // Loads as the commands do and waits until the rows are shown.
    void Load(uint32_t serial, bool openMap = false) {
        m_panel->LoadFixes(serial, openMap);
        Settle();
    }
    // Waits until what the commands asked for is shown.
    void Settle() {
        ASSERT_TRUE(RunUntil([this] { return !m_panel->IsLoading(); }));
    }
    wxString Cell(int row, int column) { return m_panel->FixCtrl()->GetItemText(row, column); }
    int Rows() { return m_panel->FixCtrl()->GetItemCount(); }
    void SelectRow(int row) {
        m_panel->FixCtrl()->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }

    // Before anything logs: the toolkit's default log target would open a
    // message box for the first messages.
    CLogCapture m_log;
    CTempWorkDir m_dir;
    CFixFile m_file;
    CDatabase m_db;
    wxFrame* m_frame = nullptr;
    CGpsFixPanel* m_panel = nullptr;
    std::vector<CPromptCall> m_prompts;
    std::vector<wxString> m_opened;
};
} // namespace

TEST_F(GpsFixPanelTest, LoadShowsTheNewestRowsOldestFirst) {
    m_file.CreateTable(kTable);
    m_file.InsertNumbered(kTable, 500);
    m_log.Clear();
    Load(32395, false);

    ASSERT_EQ(Rows(), CGpsFixPanel::kTrackRows);
    EXPECT_EQ(Cell(0, 0), "id 201");
    EXPECT_EQ(Cell(299, 0), "id 500");
    EXPECT_EQ(m_panel->Fixes().size(), 300u);
    EXPECT_TRUE(m_log.Contains("Database open succeded!"));
    EXPECT_TRUE(m_log.Contains("nrecords= 300, fix= "));
    EXPECT_TRUE(m_db.IsOpen());
    EXPECT_TRUE(m_opened.empty());
}

TEST_F(GpsFixPanelTest, OneRowTableShowsItsRow) {
    m_file.CreateTable(kTable);
    m_file.Insert(kTable, "'2026-12-15 10:00:00'", "52.2297", "21.0122");
    Load(32395, false);
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(Cell(0, 0), "2026-12-15 10:00:00");
    EXPECT_EQ(Cell(0, 1), "52.229698");
}

TEST_F(GpsFixPanelTest, StandingOrUnknownVelocityIsLeftOut) {
    m_file.CreateTable(kTable);
    m_file.Insert(kTable, "'a'", "50", "20", "1", "0");
    m_file.Insert(kTable, "'b'", "50", "20", "1", "-1");
    m_file.Insert(kTable, "'c'", "50", "20", "1", "NULL");
    m_file.Insert(kTable, "'d'", "50", "20", "1", "3");
    Load(32395, false);
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(Cell(0, 0), "a");
    EXPECT_EQ(Cell(1, 0), "d");
}

TEST_F(GpsFixPanelTest, MissingTableLeavesTheListAsItWas) {
    m_file.CreateTable(kTable);
    m_file.InsertNumbered(kTable, 10);
    Load(32395, false);
    ASSERT_EQ(Rows(), 10);
    const wxString address = m_panel->FixCtrl()->m_mapUrl;

    m_log.Clear();
    Load(777, false);
    EXPECT_TRUE(m_log.Contains("sqlite3_prepare failed:"));
    EXPECT_EQ(Rows(), 10);
    EXPECT_EQ(Cell(9, 0), "id 10");
    EXPECT_EQ(m_panel->FixCtrl()->m_mapUrl, address);
    EXPECT_EQ(m_panel->Fixes().size(), 10u);
}

TEST_F(GpsFixPanelTest, StoreThatCannotOpenLoadsNothing) {
    // A folder named gps.db cannot be opened as a database file.
    ASSERT_TRUE(wxMkdir("elsewhere"));
    ASSERT_TRUE(wxMkdir("elsewhere/gps.db"));
    ASSERT_TRUE(wxSetWorkingDirectory("elsewhere"));
    m_log.Clear();
    Load(32395, false);
    EXPECT_TRUE(m_log.Contains("Database open failed!"));
    EXPECT_FALSE(m_db.IsOpen());
    EXPECT_EQ(Rows(), 0);
}

TEST_F(GpsFixPanelTest, RefreshWithoutSelectedTerminalShowsTheMessage) {
    m_file.CreateTable(kTable);
    m_file.InsertNumbered(kTable, 10);
    m_panel->OnRefreshTrackCommand();
    Settle();
    m_panel->OnShowOnMapCommand();
    Settle();
    ASSERT_EQ(m_prompts.size(), 2u);
    for (const CPromptCall& prompt : m_prompts) {
        EXPECT_EQ(prompt.message, "Please select a device from the list of devices first.");
        EXPECT_EQ(prompt.caption, "");
        EXPECT_EQ(prompt.style, wxOK | wxICON_WARNING);
    }
    EXPECT_EQ(Rows(), 0);
    EXPECT_FALSE(m_db.IsOpen());
    EXPECT_TRUE(m_opened.empty());
}

TEST_F(GpsFixPanelTest, CommandsUseTheSelectedTerminalAfterItLeft) {
    m_file.CreateTable(kTable);
    m_file.InsertNumbered(kTable, 10);
    m_file.CreateTable("gpsfix000042");
    m_file.InsertNumbered("gpsfix000042", 3);
    auto* book = new wxAuiNotebook(m_frame, wxID_ANY);
    m_panel->Reparent(book);
    book->AddPage(new wxPanel(book), "Other");
    book->AddPage(m_panel, "GPS track");
    book->SetSelection(0);

    // The terminal list selected 000042; it has disconnected since.
    m_panel->SetSelectedSerial(42);
    m_panel->OnRefreshTrackCommand();
    Settle();
    EXPECT_TRUE(m_prompts.empty());
    EXPECT_EQ(Rows(), 3);
    EXPECT_EQ(book->GetSelection(), 1);
    EXPECT_TRUE(m_opened.empty());

    m_panel->SetSelectedSerial(32395);
    m_panel->OnShowOnMapCommand();
    Settle();
    EXPECT_EQ(Rows(), 10);
    ASSERT_EQ(m_opened.size(), 1u);
    EXPECT_EQ(m_opened[0], m_panel->FixCtrl()->m_mapUrl);
    EXPECT_TRUE(m_opened[0].StartsWith(
        "http://maps.googleapis.com/maps/api/staticmap?size=500x500&maptype=roadmap"));
    EXPECT_TRUE(m_opened[0].EndsWith("&sensor=true"));

    // With an empty result no map opens.
    m_panel->SetSelectedSerial(5);
    m_panel->OnShowOnMapCommand();
    Settle();
    EXPECT_EQ(m_opened.size(), 1u);
}

TEST_F(GpsFixPanelTest, UmpMapAddressOfTheSelectedFix) {
    m_file.CreateTable(kTable);
    m_file.Insert(kTable, "'2026-12-15 10:00:00'", "52.2297", "21.0122");
    m_file.Insert(kTable, "'2026-12-15 10:00:15'", "52.2298", "21.0125");
    m_panel->SetSelectedSerial(32395);
    m_panel->OnRefreshTrackCommand();
    Settle();

    // Command 31 before any row was selected does nothing.
    m_panel->OnShowFixOnMapCommand();
    EXPECT_TRUE(m_opened.empty());

    SelectRow(0);
    m_panel->OnShowFixOnMapCommand();
    ASSERT_EQ(m_opened.size(), 1u);
    EXPECT_EQ(m_opened[0], "http://mapa.ump.waw.pl/ump-www/?zoom=15&lat=52.229698&lon=21.012199"
                           "&layers=B00T&mlat=52.229698&mlon=21.012199"
                           "&mbody=2026-12-15 10:00:00  ");

    wxConfigBase::Get()->Write("/Maps/UmpMapHost", "ump.example.net");
    EXPECT_TRUE(m_panel->ShowSelectedFixOnUmpMap());
    EXPECT_TRUE(m_opened.back().StartsWith("http://ump.example.net/ump-www/?zoom=15&lat="));
}

TEST_F(GpsFixPanelTest, MapSettingsReachTheStaticMapAddress) {
    m_file.CreateTable(kTable);
    m_file.InsertNumbered(kTable, 2);
    wxConfigBase::Get()->Write("/Maps/StaticMapHost", "static.example.net");
    wxConfigBase::Get()->Write("/Maps/StaticMapKey", "k123");
    Load(32395, true);
    ASSERT_EQ(m_opened.size(), 1u);
    // The address carries the key, so it goes over TLS.
    EXPECT_TRUE(m_opened[0].StartsWith("https://static.example.net/maps/api/staticmap?"));
    EXPECT_TRUE(m_opened[0].EndsWith("&sensor=true&key=k123"));
}

TEST_F(GpsFixPanelTest, OddRowsAreEmptyCellsAndNotDrawn) {
    m_file.CreateTable(kTable);
    m_file.Insert(kTable, "'2026-12-15 10:00:00'", "50.0", "20.0");
    m_file.Insert(kTable, "NULL", "NULL", "NULL", "NULL", "2");
    m_file.Insert(kTable, "'x'", "1e39", "-1e39", "1e39", "1e39");
    m_file.Insert(kTable, "'y'", "999", "20.1");
    m_file.Insert(kTable, "'2026-12-15 10:01:00'", "50.01", "20.01");
    Load(32395, false);
    ASSERT_EQ(Rows(), 5);
    for (int row = 1; row <= 2; ++row) {
        for (int column = 1; column < 4; ++column) {
            EXPECT_EQ(Cell(row, column), "") << row << "," << column;
        }
    }
    EXPECT_EQ(Cell(1, 0), "");
    EXPECT_EQ(Cell(2, 4), "");
    EXPECT_EQ(Cell(3, 1), "");
    EXPECT_EQ(Cell(3, 2), "20.100000");

    const wxSize size(200, 200);
    wxPoint pixel;
    EXPECT_TRUE(m_panel->TrackView()->RowPixel(0, size, &pixel));
    for (int row = 1; row <= 3; ++row) {
        EXPECT_FALSE(m_panel->TrackView()->RowPixel(row, size, &pixel)) << row;
    }
    EXPECT_TRUE(m_panel->TrackView()->RowPixel(4, size, &pixel));
    m_panel->TrackView()->RenderBitmap(size);

    // A row without a position has no UMP-pcPL map.
    SelectRow(1);
    EXPECT_FALSE(m_panel->ShowSelectedFixOnUmpMap());
    EXPECT_TRUE(m_opened.empty());
}

TEST_F(GpsFixPanelTest, ChoiceListsTerminalsWithFixesAndFollowsTheTerminalList) {
    for (const char* table : {"gpsfix000042", "gpsfix032395", "gpsfix000007"}) {
        m_file.CreateTable(table);
        m_file.InsertNumbered(table, 4);
    }
    ASSERT_TRUE(m_db.Open());
    m_panel->SetDatabase(&m_db);
    Settle();
    wxChoice* choice = m_panel->TerminalChoice();
    ASSERT_EQ(choice->GetCount(), 3u);
    EXPECT_EQ(choice->GetString(0), "000007");
    EXPECT_EQ(choice->GetString(1), "000042");
    EXPECT_EQ(choice->GetString(2), "032395");
    EXPECT_EQ(choice->GetSelection(), wxNOT_FOUND);

    m_panel->SetSelectedSerial(42);
    EXPECT_EQ(choice->GetSelection(), 1);
    // A terminal without stored fixes selects nothing in the choice.
    m_panel->SetSelectedSerial(1234);
    EXPECT_EQ(choice->GetSelection(), wxNOT_FOUND);

    // The operator picks a terminal that is not connected: its track loads.
    m_file.Run("INSERT INTO gpsfix000007 (FixTime, Latitude, Longitude, Velocity) "
               "VALUES ('newest', 51, 21, 1);");
    choice->SetSelection(0);
    wxCommandEvent chosen(wxEVT_CHOICE, choice->GetId());
    chosen.SetInt(0);
    chosen.SetEventObject(choice);
    choice->GetEventHandler()->ProcessEvent(chosen);
    Settle();
    ASSERT_EQ(Rows(), 5);
    EXPECT_EQ(Cell(4, 0), "newest");

    // A terminal whose first fixes arrive later appears after the next load.
    m_file.CreateTable("gpsfix000100");
    m_file.InsertNumbered("gpsfix000100", 1);
    m_panel->OnRefreshTrackCommand();
    Settle();
    EXPECT_EQ(choice->GetCount(), 4u);
    EXPECT_EQ(choice->GetSelection(), 0);
}

TEST_F(GpsFixPanelTest, SelectingARowRingsItInTheDrawing) {
    m_file.CreateTable(kTable);
    m_file.InsertNumbered(kTable, 20);
    Load(32395, false);
    SelectRow(10);
    EXPECT_EQ(m_panel->FixCtrl()->m_selectedRow, 10);

    const wxSize size(240, 240);
    wxPoint ring;
    ASSERT_TRUE(m_panel->TrackView()->RowPixel(10, size, &ring));
    const wxImage image = m_panel->TrackView()->RenderBitmap(size).ConvertToImage();
    // The ring of radius 10 passes 10 pixels left of the fix.
    const wxColour onRing(image.GetRed(ring.x - 10, ring.y), image.GetGreen(ring.x - 10, ring.y),
                          image.GetBlue(ring.x - 10, ring.y));
    EXPECT_EQ(onRing, CTrackView::kSelectedFix);
}

// Another program holds gps.db locked while the page first opens it: every
// way the page comes to read the store waits on the page's worker, the
// window goes on answering, and once the lock goes the read is shown.
TEST_F(GpsFixPanelTest, AStoreFileLockedByAnotherProgramHoldsUpTheReadNotTheWindow) {
    struct Case {
        const char* name;
        std::function<void(CGpsFixPanel& panel)> ask;
    };
    int chosen = 0;
    const Case cases[] = {
        {"a terminal selected", [](CGpsFixPanel& panel) { panel.SetSelectedSerial(32395); }},
        {"the refresh command",
         [](CGpsFixPanel& panel) {
             panel.SetSelectedSerial(32395);
             panel.OnRefreshTrackCommand();
         }},
        {"the show-on-map command",
         [](CGpsFixPanel& panel) {
             panel.SetSelectedSerial(32395);
             panel.OnShowOnMapCommand();
         }},
        // The export asks for its file once the track is shown.
        {"the export command",
         [&chosen](CGpsFixPanel& panel) {
             panel.Exporter()->SetFileChooser([&chosen](wxString*, EExportFormat*) {
                 ++chosen;
                 return false;
             });
             panel.SetSelectedSerial(32395);
             panel.OnExportCommand();
         }},
    };
    int folder = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A gps.db of its own, not yet opened by any store, so in the
        // journal mode where a lock holds up readers too (as another program
        // may have left it), and a page and a store of its own.
        const wxString path = m_dir.Path() + wxString::Format("/case%d", ++folder);
        ASSERT_TRUE(wxMkdir(path));
        ASSERT_TRUE(wxSetWorkingDirectory(path));
        CFixFile file;
        file.CreateTable(kTable);
        for (int second = 0; second < 10; ++second) {
            file.Insert(kTable, "'2026-12-15 10:00:0" + std::to_string(second) + "'", "50", "20");
        }
        CDatabase db;
        db.SetBusyTimeout(kHangGuardMs);
        auto* panel = new CGpsFixPanel(m_frame, wxID_ANY);
        panel->SetPrompt([](const wxString&, const wxString&, long) { return wxOK; });
        panel->SetBrowserLauncher([](const wxString&) { return true; });
        panel->SetDatabase(&db);
        file.Run("BEGIN EXCLUSIVE;");
        c.ask(*panel);
        const bool answered = RunQueued();
        const bool loading = panel->IsLoading();
        file.Run("COMMIT;");
        EXPECT_TRUE(answered);
        EXPECT_TRUE(loading);
        EXPECT_TRUE(RunUntil([&] { return !panel->IsLoading(); }));
        EXPECT_TRUE(db.IsOpen());
        EXPECT_EQ(panel->FixCtrl()->GetItemCount(), 10);
        panel->Destroy();
        ASSERT_TRUE(RunQueued());
    }
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(m_log.Count("Database open failed!"), 0);
}
