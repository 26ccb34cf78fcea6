// The main window: its menus and toolbar, the commands that need no
// terminal, the log pane and the notebook pages.
#include "LogPane.h"
#include "ModalRecorder.h"
#include "StationFixture.h"
#include "control/ui/DeviceConfDialog.h"
#include "control/ui/Rs485Panel.h"
#include "control/ui/SwUpgradePanel.h"
#include "protocol/Log.h"
#include "views/AlarmsPage.h"
#include "views/CommandIds.h"
#include "views/DevListCtrl.h"
#include "views/FleetPage.h"
#include "views/TerminalListPane.h"

#include <wx/aui/auibook.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/scrolwin.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/treebook.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <thread>

namespace {
// One expected menu item. The enabled and checked values hold for a window started outside USB
// mode; the test adjusts them with its parameter and the network flag.
struct CMenuRow {
    int id;
    const char* label;
    const char* help;
    wxItemKind kind;
    bool network; // disabled in USB connection mode
    bool enabled;
    bool checked;
};

const CMenuRow kMenuRows[] = {
    {ID_SETTINGS, "&Settings...", "", wxITEM_NORMAL, false, true, false},
    {ID_CONNECT, "&Connect to proxy server", "Connect to proxy server", wxITEM_NORMAL, true, true,
     false},
    {ID_USB_MODE, "&USB connection mode", "", wxITEM_CHECK, false, true, false},
    {ID_CLOSE, "&Close", "Minimize to tray", wxITEM_NORMAL, false, true, false},
    {ID_REBOOT, "&Reboot", "", wxITEM_NORMAL, true, true, false},
    {ID_REFRESH_TRACK, "&Refresh track data", "", wxITEM_NORMAL, false, true, false},
    {ID_EXPORT_KML, "Export track to .kml file", "", wxITEM_NORMAL, false, true, false},
    {ID_DISCONNECT, "&Disconnect", "", wxITEM_NORMAL, true, true, false},
    {ID_TRACK_VIEW, "&GPS track view", "", wxITEM_NORMAL, false, true, false},
    {ID_RS485_TEST, "RS485 test", "Status of devices attached to the RS485 bus", wxITEM_NORMAL,
     false, true, false},
    {ID_TERMINAL_STATUS, "&Terminal status", "General status of a remote device", wxITEM_CHECK,
     false, false, false},
    {ID_TERMINAL_CONFIG, "Terminal &configuration", "Configure attributes of the terminal",
     wxITEM_NORMAL, false, true, false},
    {ID_FW_UPGRADE, "Firmware &upgrade", "Open the firmware upgrade panel", wxITEM_NORMAL, true,
     true, false},
    {ID_ALARMS, "&Alarms", "Input alarms of all terminals", wxITEM_NORMAL, false, true, false},
    {ID_FLEET, "&Fleet", "Every terminal on the map", wxITEM_NORMAL, false, true, false},
    {ID_SERVER_LOG, "Server &log", "", wxITEM_CHECK, false, true, true},
    {ID_ABOUT, "&About Kovrin Server", "", wxITEM_NORMAL, false, true, false},
};

// One expected toolbar tool. Its texts and kind are listed apart from the menu's because they
// differ for the same id: ID_TERMINAL_CONFIG is a normal menu item but a check tool.
struct CToolRow {
    int id;
    const char* shortHelp;
    const char* longHelp;
    wxItemKind kind;
};

// The order of the rows matters, as the test expects the tools to stand in the toolbar in this
// order.
const CToolRow kToolRows[] = {
    {ID_CLOSE, "Close application", "Minimize to tray", wxITEM_NORMAL},
    {ID_CONNECT, "Connect to proxy server", "Connect to server", wxITEM_NORMAL},
    {ID_FW_UPGRADE, "&Over air device firmware upgrade", "Open the firmware upgrade panel",
     wxITEM_NORMAL},
    {ID_TERMINAL_CONFIG, "&Terminal configuration", "Configure attributes of the remote device",
     wxITEM_CHECK},
    {ID_TRACK_VIEW, "Switch to GPS track view", "", wxITEM_CHECK},
    {ID_SETTINGS, "&Options", "Change general program options", wxITEM_CHECK},
};

// The parameter tells whether the configuration file starts the window in USB mode.
class CMenuTest : public CStationFixture, public testing::WithParamInterface<bool> {};

TEST_P(CMenuTest, MenusAndToolbarMatchTheirTables) {
    const bool usbMode = GetParam();
    WriteConfig(usbMode ? "UsbConnMode=1\n" : "");
    ASSERT_TRUE(Start());
    wxMenuBar* bar = Frame()->GetMenuBar();
    ASSERT_EQ(bar->GetMenuCount(), 4u);
    const char* const menus[] = {"&File", "&Terminal", "&View", "&Help"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(bar->GetMenuLabel(i), menus[i]);
    }
    for (const CMenuRow& row : kMenuRows) {
        SCOPED_TRACE(row.label);
        wxMenuItem* item = MenuItem(row.id);
        ASSERT_NE(item, nullptr);
        // GetItemLabel keeps the ampersands, so a changed mnemonic fails here as well as a changed
        // word.
        EXPECT_EQ(item->GetItemLabel(), wxString(row.label));
        EXPECT_EQ(item->GetHelp(), row.help);
        EXPECT_EQ(item->GetKind(), row.kind);
        // In USB mode ID_REBOOT gives true && !(true && true), so it must be disabled, while
        // ID_SETTINGS has network false and stays enabled in both runs.
        EXPECT_EQ(item->IsEnabled(), row.enabled && !(usbMode && row.network));
        // The USB item's tick shows the mode itself, so its expected value comes from the
        // parameter and not from the table.
        const bool checked = row.id == ID_USB_MODE ? usbMode : row.checked;
        if (item->IsCheckable()) {
            EXPECT_EQ(item->IsChecked(), checked);
        }
    }
    // wxMenu counts separators as items, so these four numbers add up to 20 although the table has
    // 17 rows. A new menu item needs both a row and a higher count.
    EXPECT_EQ(Frame()->m_fileMenu->GetMenuItemCount(), 5u);
    EXPECT_EQ(Frame()->m_terminalMenu->GetMenuItemCount(), 4u);
    EXPECT_EQ(Frame()->m_viewMenu->GetMenuItemCount(), 10u);
    EXPECT_EQ(Frame()->m_helpMenu->GetMenuItemCount(), 1u);

    wxToolBar* tools = Frame()->m_toolBar;
    EXPECT_EQ(tools->GetName(), "toolbar");
    EXPECT_EQ(tools->GetToolsCount(), 9u); // six tools and three separators
    size_t position = 0;
    for (const CToolRow& row : kToolRows) {
        SCOPED_TRACE(row.shortHelp);
        const wxToolBarToolBase* tool = tools->FindById(row.id);
        ASSERT_NE(tool, nullptr);
        // Positions count the separators too, so the test asks only that no tool stands before the
        // one listed ahead of it.
        EXPECT_GE(tools->GetToolPos(row.id), static_cast<int>(position));
        position = static_cast<size_t>(tools->GetToolPos(row.id));
        EXPECT_EQ(tool->GetShortHelp(), row.shortHelp);
        EXPECT_EQ(tool->GetLongHelp(), row.longHelp);
        EXPECT_EQ(tool->GetKind(), row.kind);
        // The tools stay enabled in USB mode; only the menu items follow it.
        EXPECT_TRUE(tools->GetToolEnabled(row.id));
    }
}

INSTANTIATE_TEST_SUITE_P(UsbMode, CMenuTest, testing::Bool());

using CMainWindowTest = CStationFixture;

// Runs the command twice, on and off again, so that both directions are checked and the log must
// hold a line for each state.
TEST_F(CMainWindowTest, UsbModeCommandTogglesTheNetworkCommands) {
    ASSERT_TRUE(Start());
    Command(ID_USB_MODE);
    for (int id : {ID_CONNECT, ID_FW_UPGRADE, ID_DISCONNECT, ID_REBOOT}) {
        EXPECT_FALSE(MenuItem(id)->IsEnabled()) << id;
        EXPECT_TRUE(Frame()->m_toolBar->GetToolEnabled(ID_CONNECT));
    }
    Command(ID_USB_MODE);
    for (int id : {ID_CONNECT, ID_FW_UPGRADE, ID_DISCONNECT, ID_REBOOT}) {
        EXPECT_TRUE(MenuItem(id)->IsEnabled()) << id;
    }
    EXPECT_NE(LogText().find("OnMenuUsbMode: 1"), std::string::npos);
    EXPECT_NE(LogText().find("OnMenuUsbMode: 0"), std::string::npos);
}

// One command that needs a terminal: the warning it must show on an empty list, and the log text
// that would prove it had gone ahead anyway.
struct CEmptyListCase {
    int key; // chooses the item in the open Terminal menu
    const char* message;
    const char* logLine;
};

// GoogleTest finds this overload by the argument's type and uses it to name the parameter; without
// it a failure would show the struct as raw bytes.
void PrintTo(const CEmptyListCase& c, std::ostream* os) {
    *os << c.message;
}

class CEmptyListTest : public CStationFixture,
                       public testing::WithParamInterface<CEmptyListCase> {};

TEST_P(CEmptyListTest, CommandOnEmptyListWarnsAndSendsNothing) {
    WriteConfig("[GpsServer]\nUseInternalServer=1\nInternalServPort=0\n");
    ASSERT_TRUE(Start());
    CModalRecorder& dialogs = m_dialogs;
    // Forgets anything recorded while the window started, so the count of 1 below covers the
    // command alone.
    dialogs.m_shown.clear();
    // Chosen from the Terminal menu with the keyboard, as a person would.
    // Each input waits for the window to have taken the one before: a key
    // sent before its menu opened would go to the window instead.
    bool menuOpened = false;
    Frame()->Bind(wxEVT_MENU_OPEN, [&menuOpened](wxMenuEvent& event) {
        menuOpened = true;
        // Skip passes the event on to the window's other handlers; this one only watches.
        event.Skip();
    });
    wxUIActionSimulator input;
    const wxPoint inside = Frame()->GetScreenPosition() + wxPoint(300, 200);
    input.MouseMove(inside);
    ASSERT_TRUE(RunUntil([&inside] { return wxGetMousePosition() == inside; }));
    input.Char('t', wxMOD_ALT);
    ASSERT_TRUE(RunUntil([&menuOpened] { return menuOpened; }));
    input.Char(GetParam().key);
    ASSERT_TRUE(RunUntil([&dialogs] { return !dialogs.m_shown.empty(); }));
    ASSERT_EQ(dialogs.m_shown.size(), 1u);
    EXPECT_EQ(dialogs.m_shown[0].message, GetParam().message);
    EXPECT_EQ(dialogs.m_shown[0].title, "");
    EXPECT_TRUE(dialogs.m_shown[0].style & wxICON_WARNING);
    // The warning alone does not prove that the command stopped there; the missing log text does
    // that part.
    EXPECT_EQ(LogText().find(GetParam().logLine), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Commands, CEmptyListTest,
                         // "&Disconnect" by its mnemonic; "&Reboot" shares its R with "&Refresh
                         // track data", but it is the first item, highlighted when the menu opens.
                         testing::Values(CEmptyListCase{'d', "No active devices to disconnect!",
                                                        "trying to disconnect"},
                                         CEmptyListCase{WXK_RETURN, "No active devices to reboot!",
                                                        "trying to reboot"}));

TEST_F(CMainWindowTest, LogPaneLinesStartWithTheLocalTime) {
    ASSERT_TRUE(Start());
    wxLogMessage("a line for the pane");
    const std::string text = LogText();
    // The time must follow a newline or the start of the text, so anything written ahead of it on
    // the line fails the match.
    EXPECT_TRUE(std::regex_search(text, std::regex("(^|\n)[0-2][0-9]:[0-5][0-9]:[0-5][0-9] "
                                                   "a line for the pane\n")))
        << text;
}

// A library's line logged on a worker thread reaches the pane looking like
// every other line.
TEST_F(CMainWindowTest, LibraryLinesFromWorkerThreadsReachThePane) {
    ASSERT_TRUE(Start());
    // The join means the line has been logged before the wait begins; RunUntil only gives it time
    // to show up in the pane.
    std::thread([] { LogMessage("a line from a worker thread"); }).join();
    std::string text;
    EXPECT_TRUE(RunUntil([&] {
        // Stored outside the lambda so that the pattern below is matched against the same text
        // that ended the wait.
        text = LogText();
        return text.find("a line from a worker thread") != std::string::npos;
    }));
    EXPECT_TRUE(std::regex_search(text, std::regex("(^|\n)[0-2][0-9]:[0-5][0-9]:[0-5][0-9] "
                                                   "a line from a worker thread\n")))
        << text;
}

// The parameter is the number of lines logged between two flushes.
class CLogTailTest : public CStationFixture, public testing::WithParamInterface<int> {};

// Keeps a running count of the lines the pane should hold while 12000 numbered lines are logged in
// batches, then checks the pane's length and the number on each line.
TEST_P(CLogTailTest, PaneKeepsTheNewestLinesInOrder) {
    const int linesPerFlush = GetParam();
    constexpr int kLines = 12000;
    ASSERT_TRUE(Start());
    // What the pane should hold: never more than its bound; an append that
    // would pass it first drops the oldest lines down to a batch below it.
    auto paneLines = [this] {
        const std::string text = LogText();
        // Counts newlines, so it relies on each line in the pane ending with one.
        return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
    };
    // The pane may already hold lines from the start of the program, so the count begins from what
    // is there and not from 0.
    long expected = paneLines();
    for (int first = 0; first < kLines; first += linesPerFlush) {
        // The last batch may be smaller: with 7 lines per flush, 1714 batches make 11998 and the
        // final one has 2.
        const int count = std::min(linesPerFlush, kLines - first);
        for (int i = first; i < first + count; ++i) {
            wxLogMessage("log line %d", i);
        }
        // Hands over the batch at once, which keeps the pane in step with the count; the trim rule
        // below is applied once per flush, not once per line.
        wxLog::FlushActive();
        expected += count;
        if (expected > CLogPaneTarget::kMaxLines) {
            // The result does not depend on the size of the batch: one line too many or thousands
            // too many both leave kMaxLines - kTrimLines.
            expected = CLogPaneTarget::kMaxLines - CLogPaneTarget::kTrimLines;
        }
    }
    std::istringstream text(LogText());
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(static_cast<long>(lines.size()), expected);
    ASSERT_LE(lines.size(), static_cast<size_t>(CLogPaneTarget::kMaxLines));
    // The oldest line kept is the one right after those dropped, the newest
    // is last, and none is missing between them.
    const int oldest = kLines - static_cast<int>(lines.size());
    // If 9000 lines were kept, oldest would be 3000, so the first line must end in 3000 and the
    // last in 11999. Every line left has to be a numbered one, so this also shows that the lines
    // from the program's start were dropped first.
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string number = " log line " + std::to_string(oldest + static_cast<int>(i));
        // Only the end of the line is compared, as the time before it varies. The size is tested
        // first because a shorter line would make the subtraction wrap around and compare throw.
        ASSERT_TRUE(lines[i].size() > number.size() &&
                    lines[i].compare(lines[i].size() - number.size(), number.size(), number) == 0)
            << "line " << i << ": " << lines[i];
    }
}

// One line at a time, small bursts, and one burst longer than the pane.
INSTANTIATE_TEST_SUITE_P(Flushes, CLogTailTest, testing::Values(1, 7, 12000));

TEST_F(CMainWindowTest, ServerLogBringsBackAClosedLogPane) {
    ASSERT_TRUE(Start());
    wxAuiPaneInfo& pane = Frame()->m_auiManager.GetPane(Frame()->m_logCtrl);
    Frame()->m_auiManager.ClosePane(pane);
    // The manager applies a changed pane layout to the windows only on Update.
    Frame()->m_auiManager.Update();
    ASSERT_FALSE(pane.IsShown());
    // Lets the pane disappear from the screen first, so that the last wait cannot be met by its
    // old state.
    RunUntil([this] { return !Frame()->m_logCtrl->IsShownOnScreen(); });
    Command(ID_SERVER_LOG);
    EXPECT_TRUE(pane.IsShown());
    EXPECT_TRUE(RunUntil([this] { return Frame()->m_logCtrl->IsShownOnScreen(); }));
}

TEST_F(CMainWindowTest, ClosedNotebookTabComesBackWhenItsCommandSelectsIt) {
    ASSERT_TRUE(Start());
    wxAuiNotebook* book = Frame()->m_notebook;
    // What the tab's close button sends.
    wxAuiNotebookEvent close(wxEVT_AUINOTEBOOK_PAGE_CLOSE, book->GetId());
    // Index 1 is the place of m_confPanel, as the checks after the close and after the command
    // show.
    close.SetSelection(1);
    close.SetEventObject(book);
    // ProcessEvent runs the handlers before it returns, so the page count can be checked at once.
    book->GetEventHandler()->ProcessEvent(close);
    ASSERT_EQ(book->GetPageCount(), 5u);
    EXPECT_EQ(book->GetPageIndex(Frame()->m_confPanel), wxNOT_FOUND);
    // The tab must be taken out without destroying its panel, because the frame keeps the pointer
    // and the command below puts the same panel back.
    EXPECT_FALSE(Frame()->m_confPanel->IsBeingDeleted());

    Command(ID_TERMINAL_CONFIG);
    ASSERT_EQ(book->GetPageCount(), 6u);
    // The page has to return to its old place; appended at the end it would be at index 5.
    EXPECT_EQ(book->GetPageIndex(Frame()->m_confPanel), 1);
    EXPECT_EQ(book->GetPageText(1), "Settings");
    EXPECT_EQ(book->GetSelection(), 1);
    // This is a check tool, yet it must not stay pressed once its page is selected.
    EXPECT_FALSE(Frame()->m_toolBar->GetToolState(ID_TERMINAL_CONFIG));
}

TEST_F(CMainWindowTest, PageCommandsSelectTheirPages) {
    ASSERT_TRUE(Start());
    wxAuiNotebook* book = Frame()->m_notebook;
    Command(ID_RS485_TEST);
    // The cast gives both sides the type wxWindow*, so the comparison is between the same kind of
    // pointer. Each later command aims at a different page from the one before, so a command that
    // did nothing would be noticed.
    EXPECT_EQ(book->GetPage(book->GetSelection()), static_cast<wxWindow*>(Frame()->m_rs485Panel));
    Command(ID_FW_UPGRADE);
    EXPECT_EQ(book->GetPage(book->GetSelection()), static_cast<wxWindow*>(Frame()->m_upgradePanel));
    Command(ID_ALARMS);
    EXPECT_EQ(book->GetPage(book->GetSelection()), static_cast<wxWindow*>(Frame()->m_alarmsPage));
    Command(ID_FLEET);
    EXPECT_EQ(book->GetPage(book->GetSelection()), static_cast<wxWindow*>(Frame()->m_fleetPage));
    // With no terminal chosen the track page says so; it is still shown.
    Command(ID_REFRESH_TRACK);
    // The track page is the notebook's first, and the fleet page was selected just before, so the
    // command itself must have switched.
    EXPECT_EQ(book->GetSelection(), 0);
}

// The part of window that can be seen: its rectangle on the screen, cut by
// the client area of every window that holds it.
wxRect VisiblePart(wxWindow* window) {
    wxRect visible = window->GetScreenRect();
    for (wxWindow* holder = window->GetParent(); holder != nullptr; holder = holder->GetParent()) {
        // Both rectangles are in screen coordinates. A control from x 100 to 300 inside a client
        // area that ends at 250 keeps a visible width of 150; one wholly outside ends up empty.
        visible.Intersect(wxRect(holder->ClientToScreen(wxPoint(0, 0)), holder->GetClientSize()));
        // The top-level window is still cut against, but nothing above it, since an owner window
        // does not clip the windows it owns.
        if (holder->IsTopLevel()) {
            break;
        }
    }
    return visible;
}

// Scrolls every scrolled window that holds control so that its top left
// corner comes into view, as a person would with the scroll bars.
void ScrollTo(wxWindow* control) {
    for (wxWindow* holder = control->GetParent(); holder != nullptr && !holder->IsTopLevel();
         holder = holder->GetParent()) {
        // The scroll helper is a base class beside wxWindow, not derived from it, so this cast
        // across the hierarchy finds the holders that scroll and gives null for the others.
        auto* scrolled = dynamic_cast<wxScrollHelperBase*>(holder);
        if (scrolled == nullptr) {
            continue;
        }
        int unitX = 0;
        int unitY = 0;
        scrolled->GetScrollPixelsPerUnit(&unitX, &unitY);
        // Turns the control's screen position into one within the holder's whole scrolled area,
        // adding back what is already scrolled away, so the result does not depend on the current
        // scroll position.
        const wxPoint at =
            scrolled->CalcUnscrolledPosition(holder->ScreenToClient(control->GetScreenPosition()));
        // Scroll takes scroll units, not pixels: with a unit of 10, a control 237 pixels down
        // gives 23, which leaves it 7 pixels below the top edge. An axis with unit 0 does not
        // scroll, and -1 leaves it as it is.
        scrolled->Scroll(unitX > 0 ? at.x / unitX : -1, unitY > 0 ? at.y / unitY : -1);
    }
}

// Whether a person can see all of control, or as much of it as the window
// can show at once (give or take a border and a scroll step), after
// scrolling to it.
bool Reachable(wxWindow* control) {
    ScrollTo(control);
    // The scrolling may leave events queued, so they are run before the rectangles are measured.
    EXPECT_TRUE(RunQueued());
    const int slack = 20;
    const wxRect visible = VisiblePart(control);
    const wxSize size = control->GetSize();
    const wxSize room = control->GetParent()->GetClientSize();
    // With 300 pixels of room, a control 400 wide must show min(400, 280) = 280, while one 100
    // wide must show all 100. An empty rectangle fails before any size is compared.
    return !visible.IsEmpty() && visible.width >= std::min(size.x, room.x - slack) &&
           visible.height >= std::min(size.y, room.y - slack);
}

// The controls of page that a person works with, a tree book's pages included.
void CollectControls(wxWindow* window, std::vector<wxWindow*>& controls) {
    for (wxWindow* child : window->GetChildren()) {
        if (child->IsShown() && (dynamic_cast<wxButton*>(child) != nullptr ||
                                 dynamic_cast<wxTextCtrl*>(child) != nullptr ||
                                 dynamic_cast<wxCheckBox*>(child) != nullptr ||
                                 dynamic_cast<wxChoice*>(child) != nullptr ||
                                 dynamic_cast<wxComboBox*>(child) != nullptr ||
                                 dynamic_cast<wxListCtrl*>(child) != nullptr)) {
            controls.push_back(child);
        }
        // Goes below every child, collected or not, as most controls sit inside panels. IsShown
        // tells only about the child itself, so controls on a tree page that is not selected are
        // collected too and left to the caller to sort out.
        CollectControls(child, controls);
    }
}

// Searches depth first below window, without testing window itself, and returns the first tree
// book met or null when there is none.
wxTreebook* FindTreebook(wxWindow* window) {
    for (wxWindow* child : window->GetChildren()) {
        auto* tree = dynamic_cast<wxTreebook*>(child);
        if (tree == nullptr) {
            tree = FindTreebook(child);
        }
        if (tree != nullptr) {
            return tree;
        }
    }
    return nullptr;
}

TEST_F(CMainWindowTest, EveryPageCanBeWorkedAtTheDefaultSize) {
    ASSERT_TRUE(Start());
    // What fits depends on the window's size, so a different default has to fail here before the
    // pages are judged.
    ASSERT_EQ(Frame()->GetClientSize(), wxSize(700, 520));
    wxAuiNotebook* book = Frame()->m_notebook;
    for (size_t page = 0; page < book->GetPageCount(); ++page) {
        book->SetSelection(page);
        wxWindow* shown = book->GetPage(page);
        wxTreebook* tree = FindTreebook(shown);
        // A page without a tree book counts as one tree page, so the inner loop still runs once
        // for it.
        const size_t treePages = tree != nullptr ? tree->GetPageCount() : 1;
        for (size_t treePage = 0; treePage < treePages; ++treePage) {
            if (tree != nullptr) {
                tree->SetSelection(treePage);
            }
            ASSERT_TRUE(RunUntil([&] { return shown->IsShownOnScreen(); }));
            ASSERT_TRUE(RunQueued());
            std::vector<wxWindow*> controls;
            CollectControls(shown, controls);
            // An empty list would let the loop below pass without checking anything.
            EXPECT_FALSE(controls.empty());
            for (wxWindow* control : controls) {
                // Passes over controls whose own flag says shown but which lie on a page or panel
                // that is hidden at the moment.
                if (!control->IsShownOnScreen()) {
                    continue;
                }
                EXPECT_TRUE(Reachable(control))
                    << book->GetPageText(page) << " / "
                    << (tree != nullptr ? tree->GetPageText(treePage) : wxString()) << ": "
                    << control->GetClassInfo()->GetClassName() << " \"" << control->GetLabel()
                    << "\" at " << control->GetScreenRect().x << "," << control->GetScreenRect().y
                    << " size " << control->GetSize().x << "x" << control->GetSize().y;
            }
        }
    }
}

TEST_F(CMainWindowTest, TheTerminalListSaysWhatItsColumnsHold) {
    ASSERT_TRUE(Start());
    const char* const titles[] = {"State", "Terminal", "Fix age", "Speed", "Position", "Firmware"};
    ASSERT_EQ(Frame()->m_devList->GetColumnCount(), 6);
    for (int i = 0; i < 6; ++i) {
        wxListItem column;
        // GetColumn fills in only the fields named by the mask; without the text flag the title
        // would come back empty.
        column.SetMask(wxLIST_MASK_TEXT);
        ASSERT_TRUE(Frame()->m_devList->GetColumn(i, column));
        EXPECT_EQ(column.GetText(), titles[i]);
    }
    EXPECT_EQ(Frame()->m_devList->GetParent(), static_cast<wxWindow*>(Frame()->m_terminalsPane));
}

TEST_F(CMainWindowTest, AboutBoxHasItsTitleSizeAndText) {
    ASSERT_TRUE(Start());
    CModalRecorder& dialogs = m_dialogs;
    // As only dialogs shown from here on are wanted, the record is emptied before the command.
    dialogs.m_shown.clear();
    Command(ID_ABOUT);
    ASSERT_EQ(dialogs.m_shown.size(), 1u);
    EXPECT_EQ(dialogs.m_shown[0].title, "About Kovrin Server");
    EXPECT_EQ(dialogs.m_shown[0].size, wxSize(300, 150));
    // The whole message has to match: two non-empty lines, each led by a tab, with a blank line
    // between them and no newline at the end. The wording itself is left open.
    EXPECT_TRUE(std::regex_match(dialogs.m_shown[0].message, std::regex("\n\t[^\n]+\n\n\t[^\n]+")))
        << dialogs.m_shown[0].message;
}
} // namespace
