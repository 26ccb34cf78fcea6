// The terminal list: a row per terminal of the fleet model, the selected
// terminal, sorting and the filter over a thousand rows, the cell texts, and
// the popup menu of the selected terminal.
#include "views/DevListCtrl.h"
#include "GuiWait.h"
#include "LogCapture.h"
#include "StoreUnderTest.h"
#include "server/ClientDeviceCollection.h"
#include "store/FixStatements.h"
#include "tests/store/ScopedWorkDir.h"
#include "views/CommandIds.h"
#include "views/FleetModel.h"
#include "views/FleetText.h"

#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {
// Records the popup instead of showing it (a shown popup waits for a person).
class CRecordingList : public CDevListCtrl {
public:
    using CDevListCtrl::CDevListCtrl;
    using CDevListCtrl::OnGetItemAttr;

    // wxDefaultPosition, (-1, -1), stays here until a popup is asked for, so a test that expects
    // real coordinates cannot pass on a popup that never came.
    wxPoint m_popupAt = wxDefaultPosition;
    wxString m_popupTitle;
    std::vector<int> m_popupIds;

protected:
    // wxWidgets calls this hook from PopupMenu, so the list's own path from the event to the popup
    // runs unchanged up to here. The title and ids are copied out during the call because the menu
    // need not outlive it.
    bool DoPopupMenu(wxMenu* menu, int x, int y) override {
        m_popupAt = wxPoint(x, y);
        m_popupTitle = menu->GetTitle();
        m_popupIds.clear();
        for (const wxMenuItem* item : menu->GetMenuItems()) {
            m_popupIds.push_back(item->IsSeparator() ? -1 : item->GetId());
        }
        // True tells the caller that the popup was shown, as it would hear after a real one.
        return true;
    }
};

// Only the slot and the serial are set; the other fields keep their defaults. The registry removes
// by slot and not by serial: after Entry(0, 7), RemoveItem(0) takes terminal 7 away.
CClientDeviceItem Entry(int slot, uint32_t serial) {
    CClientDeviceItem item;
    item.m_index = slot;
    item.m_serial = serial;
    return item;
}

// Each test gets its own registry, model and visible window. Terminals enter through m_registry,
// and the list sees them only after Update() or a direct call to the model and the list.
class CDevListCtrlTest : public testing::Test {
protected:
    void SetUp() override {
        m_frame = new wxFrame(nullptr, wxID_ANY, "list", wxPoint(20, 20), wxSize(300, 300));
        // The frame is the parent and deletes the list with itself, so TearDown never deletes
        // m_list.
        m_list = new CRecordingList(m_frame, m_fleet, ID_DEV_LIST);
        m_list->Init();
        m_frame->Show();
        // Showing a window can take several turns of the event loop. Without the wait a test could
        // select rows or measure the client area before the list is really on screen.
        ASSERT_TRUE(RunUntil([this] { return m_list->IsShownOnScreen(); }));
    }

    // Destroy() on a top-level window only schedules the deletion. The list was built on m_fleet,
    // a member that dies after TearDown, so the window has to be gone before this returns.
    void TearDown() override {
        m_frame->Destroy();
        // Gone once the loop has deleted it, so the next test starts alone.
        EXPECT_TRUE(RunUntil([this] { return wxTopLevelWindows.Find(m_frame) == nullptr; }));
    }

    // The registry changed: the model follows, then the list (which the
    // main window has the model's notice do).
    void Update() {
        // The tests read rows right after this helper without running the event loop, so they
        // count on both calls taking effect at once. The model's notice to its observers comes
        // later, from the loop, and is not needed here.
        m_fleet.RegistryChanged();
        m_list->Update();
    }

    // The texts are asked for cell by cell through the control, which for a virtual list fetches
    // them from its callbacks, so this checks what a user would read. With the default column the
    // result also shows the row order.
    std::vector<std::string> Rows(int column = CDevListCtrl::kSerialColumn) {
        std::vector<std::string> rows;
        for (int i = 0; i < m_list->GetItemCount(); ++i) {
            rows.push_back(m_list->GetItemText(i, column).ToStdString());
        }
        return rows;
    }

    // Selects a row as the list does for a click. (Real clicks are driven
    // in the window tests, which own their display; this binary shares one.)
    void SelectRow(long row) {
        // The last argument is the mask of the bits to change, the one before it their new values.
        // Callers then wait for SelectedSerial() to follow, since the selection event may only
        // arrive through the loop.
        m_list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                             wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    }

    // Captures the log from the start: the default GUI target would show
    // what the registry logs in a message box.
    CLogCapture m_log;
    // The registry is declared before the model because the model is built on it and reads it
    // again at each RegistryChanged(). Members die in reverse order, so the model goes first.
    CClientDeviceCollection m_registry;
    CFleetModel m_fleet{m_registry};
    wxFrame* m_frame = nullptr;
    CRecordingList* m_list = nullptr;
};

TEST_F(CDevListCtrlTest, InitBuildsNineIconsAndTheColumns) {
    ASSERT_NE(m_list->m_imageList, nullptr);
    EXPECT_EQ(m_list->m_imageList->GetImageCount(), 9);
    int w = 0, h = 0;
    m_list->m_imageList->GetSize(0, w, h);
    // GetSize fills w and h for the first image only; they start at zero, so a failed call cannot
    // pass as 16 by 16.
    EXPECT_EQ(wxSize(w, h), wxSize(16, 16));
    const char* const titles[] = {"State", "Terminal", "Fix age", "Speed", "Position", "Firmware"};
    // An ASSERT and not an EXPECT, as the loop below uses kColumns as the bound for both the
    // titles and the control's columns.
    ASSERT_EQ(m_list->GetColumnCount(), CDevListCtrl::kColumns);
    for (int column = 0; column < CDevListCtrl::kColumns; ++column) {
        wxListItem header;
        // GetColumn fills in just the fields the mask names; without the text bit the header's
        // text would stay empty.
        header.SetMask(wxLIST_MASK_TEXT);
        ASSERT_TRUE(m_list->GetColumn(column, header));
        EXPECT_EQ(header.GetText(), titles[column]);
    }
    EXPECT_EQ(m_list->GetName(), "listCtrl");
    EXPECT_TRUE(m_list->HasFlag(wxLC_VIRTUAL));
    EXPECT_FALSE(m_list->SelectedSerial());
}

TEST_F(CDevListCtrlTest, TerminalsThatLeaveStayListedGreyedAndOffline) {
    m_registry.AddItem(Entry(5, 42));
    m_registry.AddItem(Entry(0, 7));
    m_registry.AddItem(Entry(7, 1234567));
    Update();
    // The rows stand in order of arrival. Slot order (0, 5, 7) and serial order would both put
    // 000007 first. Serials are padded to six digits, and a longer one such as 1234567 is shown
    // whole.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"000042", "000007", "1234567"}));
    EXPECT_EQ(Rows(CDevListCtrl::kStateColumn),
              (std::vector<std::string>{"online", "online", "online"}));
    const uint32_t serials[] = {42, 7, 1234567};
    for (long row = 0; row < 3; ++row) {
        EXPECT_EQ(m_list->SerialAt(row), serials[row]);
        EXPECT_EQ(m_list->RowOfSerial(serials[row]), row);
        wxListItem item;
        item.SetId(row);
        // The mask asks for the image alone. Online terminals without an alarm share one icon,
        // whatever their slot.
        item.SetMask(wxLIST_MASK_IMAGE);
        ASSERT_TRUE(m_list->GetItem(item));
        EXPECT_EQ(item.GetImage(), 7);
        // A null attribute leaves the row in the control's default colours; only an offline row
        // gets one of its own.
        EXPECT_EQ(m_list->OnGetItemAttr(row), nullptr);
    }
    EXPECT_TRUE(m_list->IsShown());

    // Slot 0 holds terminal 7, which is row 1. The two rows around it must not change, neither in
    // place nor in colour.
    m_registry.RemoveItem(0);
    Update();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"000042", "000007", "1234567"}));
    // Only the start of the text is compared, because the rest is the time at which the model saw
    // the terminal leave.
    EXPECT_TRUE(
        wxString(m_list->GetItemText(1, CDevListCtrl::kStateColumn)).StartsWith("offline since "));
    const wxItemAttr* grey = m_list->OnGetItemAttr(1);
    ASSERT_NE(grey, nullptr);
    EXPECT_EQ(grey->GetTextColour(), wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
    EXPECT_EQ(m_list->OnGetItemAttr(0), nullptr);
    // A serial that the list does not show gives -1 and not a row number, so callers have to check
    // before they use the result.
    EXPECT_EQ(m_list->RowOfSerial(99), -1);
}

TEST_F(CDevListCtrlTest, TheSelectionIsATerminalNotASlot) {
    m_registry.AddItem(Entry(5, 42));
    m_registry.AddItem(Entry(0, 7));
    m_registry.AddItem(Entry(7, 99));
    Update();
    // Clearing the log here means that the line looked for below can only come from the selection
    // that follows.
    m_log.Clear();
    SelectRow(1);
    ASSERT_TRUE(RunUntil([this] { return m_list->SelectedSerial() == 7u; }));
    EXPECT_TRUE(m_log.Contains("OnSelected -> Item 1, serial= 000007"));

    // Sorted the other way, the highlight moves with its terminal.
    m_list->SortBy(CDevListCtrl::kSerialColumn, false);
    // Terminal 7 goes from row 1 to row 2. A virtual list keeps its selection by row number, so
    // the list has to move the highlight itself; otherwise row 1, now terminal 42, would look
    // chosen.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"000099", "000042", "000007"}));
    EXPECT_EQ(m_list->GetItemState(2, wxLIST_STATE_SELECTED), wxLIST_STATE_SELECTED);
    EXPECT_EQ(m_list->GetItemState(1, wxLIST_STATE_SELECTED), 0);
    // The count catches a highlight that was added on the new row without being taken off the old
    // one.
    EXPECT_EQ(m_list->GetSelectedItemCount(), 1);

    // Another terminal in the chosen one's slot is not chosen in its place;
    // the one that left keeps its row and the highlight.
    m_registry.RemoveItem(0);
    // Slot 0 now belongs to terminal 55. If the selection were remembered by slot, it would pass
    // to 55 here, and a command meant for terminal 7 would go to another one.
    m_registry.AddItem(Entry(0, 55));
    Update();
    EXPECT_EQ(m_list->SelectedSerial(), 7u);
    // Sorted downwards, 55 comes in between 99 and 42 and pushes terminal 7 from row 2 to row 3,
    // so the highlight has to move once more.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"000099", "000055", "000042", "000007"}));
    EXPECT_EQ(m_list->GetItemState(3, wxLIST_STATE_SELECTED), wxLIST_STATE_SELECTED);
    EXPECT_EQ(m_list->GetSelectedItemCount(), 1);
    SelectRow(1); // now terminal 55
    ASSERT_TRUE(RunUntil([this] { return m_list->SelectedSerial() == 55u; }));

    // Filtered out, it stays chosen; shown again, highlighted again.
    m_list->SetFilter("99");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"000099"}));
    // No row is highlighted while the chosen terminal is filtered out. SelectedSerial() still
    // names it, so the visible highlight and the choice are separate things.
    EXPECT_EQ(m_list->GetSelectedItemCount(), 0);
    EXPECT_EQ(m_list->SelectedSerial(), 55u);
    // A filter of one blank counts as no filter: all four rows return, and terminal 55 is at row 1
    // again with its highlight.
    m_list->SetFilter(" ");
    EXPECT_EQ(m_list->GetItemState(1, wxLIST_STATE_SELECTED), wxLIST_STATE_SELECTED);
}

TEST_F(CDevListCtrlTest, PopupMenuIsTitledWithTheSelectedTerminalWhateverItsRow) {
    m_registry.AddItem(Entry(3, 11));
    m_registry.AddItem(Entry(7, 4321));
    Update();
    // SelectSerial takes effect at once, unlike a row selected in the control, so no wait is
    // needed before the menu is built.
    m_list->SelectSerial(4321);
    std::unique_ptr<wxMenu> menu = m_list->CreateContextMenu();
    EXPECT_EQ(menu->GetTitle(), "Terminal 004321");

    // The expected entries in menu order, with -1 standing for a separator. The labels below run
    // in step with this array, with an empty text at each separator.
    const int ids[] = {ID_SHOW_ON_MAP, -1, ID_TERMINAL_CONFIG, ID_GPS_RECEIVER_STATUS,
                       ID_FW_UPGRADE,  -1, ID_DISCONNECT,      ID_REBOOT};
    const char* const labels[] = {"&Pokaż pozycję na mapie UMP-pcPL",
                                  "",
                                  "&Configuration",
                                  "&GPS receiver status",
                                  "&Firmware upgrade",
                                  "",
                                  "&Disconnect",
                                  "&Reboot"};
    std::vector<wxMenuItem*> items;
    for (wxMenuItem* item : menu->GetMenuItems()) {
        items.push_back(item);
    }
    // A titled menu may carry its title as a leading entry; skip it.
    while (items.size() > 8) {
        items.erase(items.begin());
    }
    // This has to be fatal: the loop below indexes items up to 7, and a menu with fewer entries
    // would be read past its end.
    ASSERT_EQ(items.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        if (ids[i] < 0) {
            EXPECT_TRUE(items[i]->IsSeparator()) << i;
            continue;
        }
        EXPECT_EQ(items[i]->GetId(), ids[i]);
        // The first label holds Polish letters, so the source text is converted explicitly from
        // UTF-8; the default conversion depends on the locale.
        EXPECT_EQ(items[i]->GetItemLabel(), wxString::FromUTF8(labels[i]));
        // Of the six commands, only the GPS receiver status is disabled.
        EXPECT_EQ(items[i]->IsEnabled(), ids[i] != ID_GPS_RECEIVER_STATUS);
    }

    // An unknown serial still gives a menu, not a null pointer, but with an empty title.
    m_list->SelectSerial(12); // a terminal that is not known
    EXPECT_EQ(m_list->CreateContextMenu()->GetTitle(), "");
    // One that has left is still known: its commands are refused with a reason.
    m_registry.RemoveItem(7);
    // The 7 in the removal above is a slot, the one terminal 4321 was in. The model keeps the
    // terminal as offline, so its title can still be built.
    Update();
    m_list->SelectSerial(4321);
    EXPECT_EQ(m_list->CreateContextMenu()->GetTitle(), "Terminal 004321");
}

TEST_F(CDevListCtrlTest, MenuKeyOpensThePopupInTheMiddleOfTheList) {
    m_registry.AddItem(Entry(2, 5));
    Update();
    m_list->SelectSerial(5);
    m_log.Clear();
    // wxWidgets uses wxDefaultPosition in a context menu event to say that it came from the
    // keyboard. There is no pointer position to open at, so the list picks the middle of its
    // client area.
    wxContextMenuEvent key(wxEVT_CONTEXT_MENU, m_list->GetId(), wxDefaultPosition);
    key.SetEventObject(m_list);
    // ProcessEvent runs the handler before it returns, so the recorded popup can be checked
    // straight away.
    m_list->GetEventHandler()->ProcessEvent(key);
    const wxSize size = m_list->GetClientSize();
    EXPECT_EQ(m_list->m_popupAt, wxPoint(size.GetWidth() / 2, size.GetHeight() / 2));
    EXPECT_EQ(m_list->m_popupTitle, "Terminal 000005");
    EXPECT_TRUE(m_log.Contains("OnContextMenu serial= 000005"));

    // The event carries screen coordinates while the popup takes client ones. The point goes out
    // through ClientToScreen and has to come back as (15, 25), wherever the frame stands.
    const wxPoint screen = m_list->ClientToScreen(wxPoint(15, 25));
    wxContextMenuEvent click(wxEVT_CONTEXT_MENU, m_list->GetId(), screen);
    click.SetEventObject(m_list);
    m_list->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(m_list->m_popupAt, wxPoint(15, 25));
}
} // namespace

namespace {
// Sets hasFix along with the values, since the position, speed and age texts stay blank without
// it. The fix time keeps its default, and a test that needs an age sets it.
CFleetTerminal WithFix(double latitude, double longitude, double speedKmh) {
    CFleetTerminal terminal;
    terminal.hasFix = true;
    terminal.latitude = latitude;
    terminal.longitude = longitude;
    terminal.speedKmh = speedKmh;
    return terminal;
}

// Ages are cut down to the largest whole unit, never rounded up: 3599 s is 59 minutes and 59
// seconds and shows "59 min", and 10805 s shows "3 h". A negative age, as from a terminal whose
// clock runs ahead, shows "0 s".
TEST(FleetTextTest, CellTextsOfATerminal) {
    const struct {
        int64_t seconds;
        const char* text;
    } ages[] = {{0, "0 s"},       {12, "12 s"},  {59, "59 s"},          {60, "1 min"},
                {3599, "59 min"}, {3600, "1 h"}, {3 * 3600 + 5, "3 h"}, {86399, "23 h"},
                {86400, "1 d"},   {-5, "0 s"}};
    for (const auto& age : ages) {
        EXPECT_EQ(AgeText(age.seconds), age.text) << age.seconds;
    }
    // 36.4 is shown without decimals, and coordinates carry five decimals with a minus sign for
    // the west, so 52.2297 gains a trailing zero.
    const CFleetTerminal moving = WithFix(52.2297, -21.0122, 36.4);
    EXPECT_EQ(SpeedText(moving), "36 km/h");
    EXPECT_EQ(PositionText(moving), "52.22970, -21.01220");
    const CFleetTerminal none;
    EXPECT_EQ(SpeedText(none), "");
    EXPECT_EQ(PositionText(none), "");
    EXPECT_EQ(FixAgeText(none, 1000), "");
    CFleetTerminal stored = WithFix(0, 0, 0);
    stored.fixTime = 1000;
    EXPECT_EQ(FixAgeText(stored, 1012), "12 s");
    // A fix whose latitude is NaN counts as having no position although hasFix is set, so the cell
    // is blank and does not print "nan".
    EXPECT_EQ(PositionText(WithFix(NAN, 1, 0)), ""); // a NULL column
    CFleetTerminal firmware;
    EXPECT_EQ(FirmwareText(firmware), "");
    // The version is one number with a digit for each part: 123 gives "1.2.3". Zero means not
    // known and gives a blank cell.
    firmware.fwVersion = 123;
    EXPECT_EQ(FirmwareText(firmware), "1.2.3");

    CFleetTerminal state;
    EXPECT_EQ(StateText(state), "offline"); // not seen leaving
    // offlineSinceUs is in microseconds and wxDateTime takes milliseconds, hence the division by
    // 1000. A terminal that left today shows the time alone; an earlier day, as below, shows the
    // date as well.
    state.offlineSinceUs = wxGetUTCTimeUSec().GetValue();
    EXPECT_EQ(StateText(state),
              "offline since " +
                  wxDateTime(wxLongLong(state.offlineSinceUs / 1000)).Format("%H:%M:%S"));
    state.offlineSinceUs = 86400LL * 1000000; // 1970-01-02, local time
    EXPECT_EQ(StateText(state),
              "offline since " + wxDateTime(wxLongLong(86400000)).Format("%Y-%m-%d %H:%M"));
    // offlineSinceUs is still set here, so this shows that online is looked at first. The alarm
    // set next in turn wins over online.
    state.online = true;
    EXPECT_EQ(StateText(state), "online");
    state.alarm = true;
    EXPECT_EQ(StateText(state), "alarm");
}

// A thousand terminals with stored fixes in gps.db, 600 of them online.
class CFleetListTest : public CDevListCtrlTest {
protected:
    static constexpr int kTerminals = 1000;
    static constexpr uint32_t kNow = 1700000000;

    void SetUp() override {
        CDevListCtrlTest::SetUp();
        ASSERT_EQ(m_store.Error(), "");
        CFixStore& db = m_store.Store();
        ASSERT_TRUE(db.Open());
        // One transaction spans the thousand tables and fixes, and it is committed before the
        // model is given the store, so the model reads the complete fleet.
        ASSERT_TRUE(db.BeginWrite());
        // Since 7 and 1000 share no factor, the thousand fix times all differ, from kNow back to
        // kNow - 999. Speeds repeat after 997 terminals, so 0 and 997, 1 and 998, and 2 and 999
        // tie, which exercises the order of equal values.
        for (int i = 0; i < kTerminals; ++i) {
            // Speeds, places and times in orders of their own.
            const xGpsFix_t fix{kNow - static_cast<uint32_t>((i * 7) % 1000),
                                static_cast<float>((i * 13) % 1000) / 20.0f,
                                static_cast<float>(i % 10),
                                0,
                                static_cast<float>((i * 31) % 997) / 10.0f,
                                0};
            ASSERT_TRUE(db.CreateFixTable(FixTableName(Serial(i))));
            int stored = 0;
            ASSERT_TRUE(db.AppendFixes(FixTableName(Serial(i)), &fix, 1, &stored));
        }
        ASSERT_TRUE(db.CommitWrite());
        // Three of every five terminals log in: 200 groups of three make 600. The other 400 are
        // known from their stored fixes alone and so have no firmware version.
        for (int i = 0; i < kTerminals; i += 5) {
            for (int k = 0; k < 3; ++k) {
                CClientDeviceItem item = Entry(i + k, Serial(i + k));
                // i runs in steps of 5, so the versions are the ten values 100, 105 and so on up
                // to 145, each shared by 60 terminals. The firmware sort therefore meets many
                // ties.
                item.m_fwVersion = 100 + static_cast<unsigned>((i * 3) % 50);
                m_registry.AddItem(item);
            }
        }
        m_fleet.RegistryChanged();
        m_fleet.SetDatabase(&db, false);
        // The stored fixes arrive while the event loop runs. Updating the list before the model
        // has settled would show only part of the fleet.
        ASSERT_TRUE(RunUntil([this] { return m_fleet.IsSettled(); }));
        m_list->Update();
        ASSERT_EQ(m_list->GetItemCount(), kTerminals);
    }

    // Grows with i, from 100000 to 136963, so the order of i is the order of serials and every
    // serial has six digits.
    static uint32_t Serial(int i) { return 100000 + static_cast<uint32_t>(i) * 37; }

    // Goes from a row to its serial and from there to the model's entry. Find gives null for an
    // unknown serial, so the row must be one the list shows.
    const CFleetTerminal& At(long row) { return *m_fleet.Find(m_list->SerialAt(row)); }

    // Built before the store and destroyed after it, so the work directory is there for the whole
    // life of the store.
    CScopedWorkDir m_dir;
    CStoreUnderTest m_store{EStoreKind::SQLite};
};

TEST_F(CFleetListTest, EveryColumnSortsBothWaysWithATerminalsOwnValues) {
    using Key = double (*)(const CFleetTerminal&);
    // Each key turns a terminal into a number that grows in the column's ascending order. The age
    // key is the negated fix time, since a later fix is a smaller age: times 1000 and 990 give
    // -1000 and -990, and the newer one comes first.
    const struct {
        int column;
        Key key;
    } cases[] = {
        {CDevListCtrl::kStateColumn, [](const CFleetTerminal& t) { return t.online ? 1.0 : 2.0; }},
        {CDevListCtrl::kSerialColumn,
         [](const CFleetTerminal& t) { return static_cast<double>(t.serial); }},
        {CDevListCtrl::kAgeColumn,
         [](const CFleetTerminal& t) { return -static_cast<double>(t.fixTime); }},
        {CDevListCtrl::kSpeedColumn, [](const CFleetTerminal& t) { return t.speedKmh; }},
        {CDevListCtrl::kPositionColumn, [](const CFleetTerminal& t) { return t.latitude; }},
        {CDevListCtrl::kFirmwareColumn,
         [](const CFleetTerminal& t) { return t.fwVersion == 0 ? 1e9 : t.fwVersion; }},
    };
    for (const auto& sorted : cases) {
        for (const bool ascending : {true, false}) {
            m_list->SortBy(sorted.column, ascending);
            ASSERT_EQ(m_list->GetItemCount(), kTerminals);
            // Comparing each row with the one before it is enough to prove the whole order, so a
            // thousand rows need 999 checks for each direction.
            for (long row = 1; row < kTerminals; ++row) {
                const double before = sorted.key(At(row - 1));
                const double after = sorted.key(At(row));
                // Terminals without a firmware known stay last either way.
                if (sorted.column == CDevListCtrl::kFirmwareColumn && after == 1e9) {
                    // Going down, 100 followed by the 1e9 of an unknown version would fail the
                    // comparison below, although that is the wanted place for it.
                    continue;
                }
                ASSERT_TRUE(ascending ? before <= after : before >= after)
                    << "column " << sorted.column << (ascending ? " up" : " down") << ", row "
                    << row << ": " << before << " then " << after;
                // Equal values are ordered by serial, and that order turns with the sort direction
                // too. Without such a rule tied rows could change places from one sort to the
                // next.
                if (before == after && sorted.column != CDevListCtrl::kPositionColumn) {
                    ASSERT_EQ(ascending, At(row - 1).serial < At(row).serial) << row;
                }
            }
        }
    }
    // The texts of a row are its terminal's.
    m_list->SortBy(CDevListCtrl::kSpeedColumn, false);
    const CFleetTerminal& fastest = At(0);
    EXPECT_EQ(m_list->GetItemText(0, CDevListCtrl::kSerialColumn), FormatSerial(fastest.serial));
    EXPECT_EQ(m_list->GetItemText(0, CDevListCtrl::kSpeedColumn), SpeedText(fastest));
    EXPECT_EQ(m_list->GetItemText(0, CDevListCtrl::kPositionColumn), PositionText(fastest));
    EXPECT_EQ(m_list->GetItemText(0, CDevListCtrl::kFirmwareColumn), FirmwareText(fastest));
}

TEST_F(CFleetListTest, AHeaderClickSortsAndAClickAgainTurnsTheOrder) {
    wxListEvent click(wxEVT_LIST_COL_CLICK, m_list->GetId());
    click.SetEventObject(m_list);
    click.m_col = CDevListCtrl::kSerialColumn;
    // The first click on a column sorts it upwards; the same event sent again only turns the
    // direction. The arrow in the header has to agree with the list's own state after each click.
    m_list->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(m_list->SortColumn(), CDevListCtrl::kSerialColumn);
    EXPECT_TRUE(m_list->SortAscending());
    EXPECT_EQ(m_list->GetSortIndicator(), CDevListCtrl::kSerialColumn);
    EXPECT_TRUE(m_list->IsAscendingSortIndicator());
    EXPECT_EQ(m_list->SerialAt(0), Serial(0));
    m_list->GetEventHandler()->ProcessEvent(click);
    EXPECT_FALSE(m_list->SortAscending());
    EXPECT_FALSE(m_list->IsAscendingSortIndicator());
    EXPECT_EQ(m_list->SerialAt(0), Serial(kTerminals - 1));
    // Another column starts upwards again, although the last sort went down. Ascending by state
    // puts online terminals at the top.
    click.m_col = CDevListCtrl::kStateColumn;
    m_list->GetEventHandler()->ProcessEvent(click);
    EXPECT_TRUE(m_list->SortAscending());
    EXPECT_TRUE(At(0).online);
    EXPECT_FALSE(At(kTerminals - 1).online);
}

TEST_F(CFleetListTest, TheFilterFindsSerialsAndKeepsTheSort) {
    m_list->SortBy(CDevListCtrl::kSerialColumn, false);
    const struct { const char* text; } filters[] = {{"1003"}, {"37"}, {"1"}, {"999999"}, {"abc"}};
    for (const auto& filter : filters) {
        m_list->SetFilter(filter.text);
        std::vector<std::string> expected;
        // Counts down because the list is sorted by falling serial and Serial(i) grows with i. The
        // filter matches anywhere in the padded text: "1003" finds 100333 and 100370, "1" finds
        // all thousand, and "999999" and "abc" find none.
        for (int i = kTerminals - 1; i >= 0; --i) {
            if (FormatSerial(Serial(i)).find(filter.text) != std::string::npos) {
                expected.push_back(FormatSerial(Serial(i)));
            }
        }
        EXPECT_EQ(Rows(), expected) << filter.text;
    }
    m_list->SetFilter("");
    EXPECT_EQ(m_list->GetItemCount(), kTerminals);
}

TEST_F(CFleetListTest, AgesAreOfTheNewestStoredFix) {
    m_list->SortBy(CDevListCtrl::kAgeColumn, true);
    // Read before the cells are drawn up, so the list's own clock can only be equal or later,
    // which is why the check below allows one second more and not one less.
    const int64_t now = wxGetUTCTime();
    for (long row : {0L, 500L, 999L}) {
        const wxString shown = m_list->GetItemText(row, CDevListCtrl::kAgeColumn);
        // The clock may have moved on a second between the two readings.
        EXPECT_TRUE(shown == AgeText(now - At(row).fixTime) ||
                    shown == AgeText(now + 1 - At(row).fixTime))
            << shown;
    }
}
} // namespace
