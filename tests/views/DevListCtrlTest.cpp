// The terminal list: rows rebuilt from the registry, the selected slot, and
// the popup menu of the selected terminal.
#include "views/DevListCtrl.h"
#include "LogCapture.h"
#include "server/ClientDeviceCollection.h"
#include "views/CommandIds.h"

#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/imaglist.h>
#include <wx/menu.h>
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

    wxPoint m_popupAt = wxDefaultPosition;
    wxString m_popupTitle;
    std::vector<int> m_popupIds;

protected:
    bool DoPopupMenu(wxMenu* menu, int x, int y) override {
        m_popupAt = wxPoint(x, y);
        m_popupTitle = menu->GetTitle();
        m_popupIds.clear();
        for (const wxMenuItem* item : menu->GetMenuItems()) {
            m_popupIds.push_back(item->IsSeparator() ? -1 : item->GetId());
        }
        return true;
    }
};

bool RunUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        wxEventLoopBase* loop = wxEventLoopBase::GetActive();
        if (loop != nullptr) {
            loop->YieldFor(wxEVT_CATEGORY_ALL);
        }
        wxMilliSleep(5);
    }
    return true;
}

CClientDeviceItem Entry(int slot, uint32_t serial) {
    CClientDeviceItem item;
    item.m_index = slot;
    item.m_serial = serial;
    return item;
}

class CDevListCtrlTest : public testing::Test {
protected:
    void SetUp() override {
        m_frame = new wxFrame(nullptr, wxID_ANY, "list", wxPoint(20, 20), wxSize(300, 300));
        m_list = new CRecordingList(m_frame, m_registry, ID_DEV_LIST);
        m_list->Init();
        m_frame->Show();
        m_loop.reset(new wxGUIEventLoop);
        m_activator.reset(new wxEventLoopActivator(m_loop.get()));
        RunUntil([this] { return m_list->IsShownOnScreen(); });
    }

    void TearDown() override {
        m_frame->Destroy();
        RunUntil([] { return true; });
        m_activator.reset();
        m_loop.reset();
    }

    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        for (int i = 0; i < m_list->GetItemCount(); ++i) {
            rows.push_back(m_list->GetItemText(i).ToStdString());
        }
        return rows;
    }

    // Selects a row as the list does for a click. (Real clicks are driven
    // in the window tests, which own their display; this binary shares one.)
    void SelectRow(long row) {
        m_list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                             wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    }

    // Captures the log from the start: the default GUI target would show
    // what the registry logs in a message box.
    CLogCapture m_log;
    CClientDeviceCollection m_registry;
    wxFrame* m_frame = nullptr;
    CRecordingList* m_list = nullptr;
    std::unique_ptr<wxGUIEventLoop> m_loop;
    std::unique_ptr<wxEventLoopActivator> m_activator;
};

TEST_F(CDevListCtrlTest, InitBuildsNineIconsAndOneColumn) {
    ASSERT_NE(m_list->m_imageList, nullptr);
    EXPECT_EQ(m_list->m_imageList->GetImageCount(), 9);
    int w = 0, h = 0;
    m_list->m_imageList->GetSize(0, w, h);
    EXPECT_EQ(wxSize(w, h), wxSize(16, 16));
    EXPECT_EQ(m_list->GetColumnCount(), 1);
    EXPECT_EQ(m_list->GetName(), "listCtrl");
    EXPECT_FALSE(m_list->SelectedSerial());
}

TEST_F(CDevListCtrlTest, RowsFollowTheRegistryWithSerialTextSerialDataAndTheNoteIcon) {
    m_registry.AddItem(Entry(5, 42));
    m_registry.AddItem(Entry(0, 7));
    m_registry.AddItem(Entry(7, 1234567));
    m_log.Clear();
    m_list->Update();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"000042", "000007", "1234567"}));
    const wxUIntPtr serials[] = {42, 7, 1234567};
    for (long row = 0; row < 3; ++row) {
        EXPECT_EQ(m_list->GetItemData(row), serials[row]);
        wxListItem item;
        item.SetId(row);
        item.SetMask(wxLIST_MASK_IMAGE);
        ASSERT_TRUE(m_list->GetItem(item));
        EXPECT_EQ(item.GetImage(), 7);
    }
    EXPECT_TRUE(m_log.Contains("id = 5"));
    EXPECT_TRUE(m_list->IsShown());

    m_registry.RemoveItem(0);
    m_list->Update();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"000042", "1234567"}));
}

TEST_F(CDevListCtrlTest, TheSelectionIsATerminalNotASlot) {
    m_registry.AddItem(Entry(5, 42));
    m_registry.AddItem(Entry(0, 7));
    m_registry.AddItem(Entry(7, 99));
    m_list->Update();
    m_log.Clear();
    SelectRow(1);
    ASSERT_TRUE(RunUntil([this] { return m_list->SelectedSerial() == 7u; }));
    EXPECT_TRUE(m_log.Contains("OnSelected -> Item 1, serial= 000007"));

    // A rebuild keeps the highlight on the same terminal, wherever its row.
    m_registry.RemoveItem(5);
    m_list->Update();
    EXPECT_EQ(m_list->GetItemState(0, wxLIST_STATE_SELECTED), wxLIST_STATE_SELECTED);
    EXPECT_EQ(m_list->GetItemState(1, wxLIST_STATE_SELECTED), 0);

    // Another terminal in the departed one's slot is not chosen in its place.
    m_registry.RemoveItem(0);
    m_registry.AddItem(Entry(0, 55));
    m_list->Update();
    EXPECT_EQ(m_list->SelectedSerial(), 7u);
    for (long row = 0; row < m_list->GetItemCount(); ++row) {
        EXPECT_EQ(m_list->GetItemState(row, wxLIST_STATE_SELECTED), 0) << row;
    }
    SelectRow(1); // now terminal 55
    ASSERT_TRUE(RunUntil([this] { return m_list->SelectedSerial() == 55u; }));
}

TEST_F(CDevListCtrlTest, PopupMenuIsTitledWithTheSelectedTerminalWhateverItsRow) {
    m_registry.AddItem(Entry(3, 11));
    m_registry.AddItem(Entry(7, 4321));
    m_list->Update();
    m_list->SelectSerial(4321);
    std::unique_ptr<wxMenu> menu = m_list->CreateContextMenu();
    EXPECT_EQ(menu->GetTitle(), "Terminal 004321");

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
    ASSERT_EQ(items.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        if (ids[i] < 0) {
            EXPECT_TRUE(items[i]->IsSeparator()) << i;
            continue;
        }
        EXPECT_EQ(items[i]->GetId(), ids[i]);
        EXPECT_EQ(items[i]->GetItemLabel(), wxString::FromUTF8(labels[i]));
        EXPECT_EQ(items[i]->IsEnabled(), ids[i] != ID_GPS_RECEIVER_STATUS);
    }

    m_list->SelectSerial(12); // a terminal that is not listed
    EXPECT_EQ(m_list->CreateContextMenu()->GetTitle(), "");
}

TEST_F(CDevListCtrlTest, MenuKeyOpensThePopupInTheMiddleOfTheList) {
    m_registry.AddItem(Entry(2, 5));
    m_list->Update();
    m_list->SelectSerial(5);
    m_log.Clear();
    wxContextMenuEvent key(wxEVT_CONTEXT_MENU, m_list->GetId(), wxDefaultPosition);
    key.SetEventObject(m_list);
    m_list->GetEventHandler()->ProcessEvent(key);
    const wxSize size = m_list->GetClientSize();
    EXPECT_EQ(m_list->m_popupAt, wxPoint(size.GetWidth() / 2, size.GetHeight() / 2));
    EXPECT_EQ(m_list->m_popupTitle, "Terminal 000005");
    EXPECT_TRUE(m_log.Contains("OnContextMenu serial= 000005"));

    const wxPoint screen = m_list->ClientToScreen(wxPoint(15, 25));
    wxContextMenuEvent click(wxEVT_CONTEXT_MENU, m_list->GetId(), screen);
    click.SetEventObject(m_list);
    m_list->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(m_list->m_popupAt, wxPoint(15, 25));
}
} // namespace
