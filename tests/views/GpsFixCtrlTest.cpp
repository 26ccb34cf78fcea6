// The fix list: cell texts, row colour and data, the static-map address and
// the context menu.
#include "views/GpsFixCtrl.h"

#include "LogCapture.h"
#include "store/Database.h"
#include "views/CommandIds.h"

#include <wx/frame.h>
#include <wx/menu.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {
// Fills a real list control with hand-made fixes and checks what comes out: cell texts, row data
// and colour, the static-map address in m_mapUrl, the remembered row and the context menu. The
// fixture makes a fresh frame and control for each test, adds the columns and sets the map host
// before a test calls Fill, which loads the rows and rebuilds the address. Expected addresses
// start from this prefix, whose two bars count in the separator check, and continue with points
// written by PointOf.
const char* const kBase = "http://maps.example.org/maps/api/staticmap?size=500x500&maptype=roadmap"
                          "&zoom=15&path=color:0x0000ffB0|weight:8|";

// The defaults let a test that only cares about position give two numbers; altitude, speed and
// time then hold printable values.
GpsFixView Fix(float latitude, float longitude, float altitude = 100, float velocity = 1,
               const char* time = "2026-12-15 10:00:00") {
    GpsFixView fix;
    fix.latitude = latitude;
    fix.longitude = longitude;
    fix.altitude = altitude;
    fix.velocity = velocity;
    fix.timeText = time;
    return fix;
}

// Fix i lies at 50 + i/4, 20 + i/4: exact in a float, easy to write out.
std::vector<GpsFixView> Track(int count) {
    std::vector<GpsFixView> fixes;
    for (int i = 0; i < count; ++i) {
        fixes.push_back(Fix(50.0f + i * 0.25f, 20.0f + i * 0.25f));
    }
    return fixes;
}

// FromCDouble writes a decimal point whatever the locale, so the comma can only separate latitude
// from longitude.
wxString PointOf(const GpsFixView& fix) {
    return wxString::FromCDouble(fix.latitude, 6) + "," + wxString::FromCDouble(fix.longitude, 6);
}

// Reads the row attribute the list paints with.
class CGpsFixCtrlProbe : public CGpsFixCtrl {
public:
    using CGpsFixCtrl::CGpsFixCtrl;
    using CGpsFixCtrl::OnGetItemAttr;
};

class GpsFixCtrlTest : public testing::Test {
protected:
    void SetUp() override {
        m_frame = new wxFrame(nullptr, wxID_ANY, "fixes");
        // Report mode is what gives the list columns. The frame is the parent and owns the
        // control.
        m_ctrl = new CGpsFixCtrlProbe(m_frame, ID_FIX_LIST, wxDefaultPosition, wxSize(400, 300),
                                      wxLC_REPORT);
        m_ctrl->InitColumns();
        m_ctrl->SetStaticMapService("maps.example.org", "");
    }
    // Deleting the frame deletes its child control too, so m_ctrl must not be deleted separately.
    void TearDown() override { delete m_frame; }

    CLogCapture m_log;
    wxFrame* m_frame = nullptr;
    CGpsFixCtrlProbe* m_ctrl = nullptr;
};
} // namespace

TEST_F(GpsFixCtrlTest, ColumnsAndCellTexts) {
    ASSERT_EQ(m_ctrl->GetColumnCount(), 5);
    const char* titles[] = {"Time", "Latitude", "Longitude", "Altitude", "Speed"};
    for (int column = 0; column < 5; ++column) {
        wxListItem item;
        // The mask tells GetColumn which fields to fetch; the alignment check below needs the
        // format bit.
        item.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_FORMAT);
        m_ctrl->GetColumn(column, item);
        EXPECT_EQ(item.GetText(), titles[column]);
        EXPECT_EQ(item.GetAlign(), wxLIST_FORMAT_CENTRE);
    }

    // The values show float rounding: 52.2297f prints as 52.229698 with six decimals, 12.345f lies
    // just above 12.345 and so gives 12.35, and -3.04 at one decimal gives -3.0.
    const std::vector<GpsFixView> fixes = {Fix(52.2297f, 21.0122f, 105.0f, 12.345f),
                                           Fix(-33.5f, -70.25f, -3.04f, 0.0f, "later")};
    ASSERT_TRUE(m_ctrl->Fill(fixes.data(), 2));
    ASSERT_EQ(m_ctrl->GetItemCount(), 2);
    const char* expected[2][5] = {
        {"2026-12-15 10:00:00", "52.229698", "21.012199", "105.0", "12.35"},
        {"later", "-33.500000", "-70.250000", "-3.0", "0.00"}};
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 5; ++column) {
            EXPECT_EQ(m_ctrl->GetItemText(row, column), expected[row][column]);
        }
        EXPECT_EQ(m_ctrl->GetItemData(row), row);
        EXPECT_EQ(m_ctrl->OnGetItemAttr(row)->GetTextColour(), wxColour(0, 0, 255));
    }
}

TEST_F(GpsFixCtrlTest, ValuesThatAreNotNumbersLeaveEmptyCells) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Row 0 has no usable number in any column, row 1 is finite but outside the range of degrees,
    // and row 2 is the one valid position.
    const std::vector<GpsFixView> fixes = {Fix(nan, inf, nan, -inf, ""), Fix(999.0f, 200.0f),
                                           Fix(50.5f, 20.5f)};
    ASSERT_TRUE(m_ctrl->Fill(fixes.data(), 3));
    for (int column = 0; column < 5; ++column) {
        EXPECT_EQ(m_ctrl->GetItemText(0, column), "") << column;
    }
    EXPECT_EQ(m_ctrl->GetItemText(1, 1), "");
    EXPECT_EQ(m_ctrl->GetItemText(1, 2), "");
    // An out-of-range position blanks just its own two cells; the row's altitude still prints.
    EXPECT_EQ(m_ctrl->GetItemText(1, 3), "100.0");
    // Only the row with a position becomes a point of the map's path.
    EXPECT_EQ(m_ctrl->m_mapUrl, wxString(kBase) + PointOf(fixes[2]) +
                                    "&markers=" + PointOf(fixes[2]) + "&sensor=true");
}

TEST_F(GpsFixCtrlTest, StaticMapAddress) {
    struct Case {
        int count;
        // Index of the fix that ends the path and carries the marker.
        int markerIndex;
    };
    // One fix needs no separator, three end at the last fix, and sixty end at index 48, so the
    // path can stop before the final row.
    for (const Case& c : {Case{1, 0}, Case{3, 2}, Case{60, 48}}) {
        const std::vector<GpsFixView> fixes = Track(c.count);
        ASSERT_TRUE(m_ctrl->Fill(fixes.data(), c.count));
        wxString expected = kBase;
        for (int i = 0; i < c.markerIndex; ++i) {
            expected += PointOf(fixes[i]) + "|";
        }
        expected += PointOf(fixes[c.markerIndex]) + "&markers=" + PointOf(fixes[c.markerIndex]) +
                    "&sensor=true";
        EXPECT_EQ(m_ctrl->m_mapUrl, expected) << c.count;
        EXPECT_EQ(m_ctrl->GetItemCount(), c.count);
        // The prefix has two bars and n points need n - 1 more: with markerIndex 2 there are three
        // points and four bars in all.
        EXPECT_EQ(m_ctrl->m_mapUrl.Freq('|'), 2 + c.markerIndex);
    }
    const std::vector<GpsFixView> three = Track(3);
    m_ctrl->Fill(three.data(), 3);
    // Written out in full because the loop above builds its expectation with PointOf and would not
    // notice a wrong number format there.
    EXPECT_EQ(m_ctrl->m_mapUrl, wxString(kBase) +
                                    "50.000000,20.000000|50.250000,20.250000|50.500000,20.500000"
                                    "&markers=50.500000,20.500000&sensor=true");
}

TEST_F(GpsFixCtrlTest, ApiKeyIsAppendedOnlyWhenSet) {
    const std::vector<GpsFixView> fixes = Track(2);
    m_ctrl->SetStaticMapService("maps.example.org", "AIza-key_1");
    m_ctrl->Fill(fixes.data(), 2);
    // Letters, digits, hyphen and underscore pass into the address unchanged.
    EXPECT_TRUE(m_ctrl->m_mapUrl.EndsWith("&sensor=true&key=AIza-key_1"));
    // Setting a key also switches the scheme to https.
    EXPECT_TRUE(m_ctrl->m_mapUrl.StartsWith("https://maps.example.org/"));
    m_ctrl->SetStaticMapService("maps.example.org", "");
    // The address is checked after a new Fill each time the service changes.
    m_ctrl->Fill(fixes.data(), 2);
    EXPECT_TRUE(m_ctrl->m_mapUrl.StartsWith("http://maps.example.org/"));
    m_ctrl->SetStaticMapService("maps.example.org", "a&b c");
    m_ctrl->Fill(fixes.data(), 2);
    // The key is percent-encoded; a raw ampersand would end the key and start another parameter.
    EXPECT_TRUE(m_ctrl->m_mapUrl.EndsWith("&sensor=true&key=a%26b%20c"));
}

TEST_F(GpsFixCtrlTest, EmptyFillKeepsRowsAndResetsAddress) {
    const std::vector<GpsFixView> fixes = Track(4);
    ASSERT_TRUE(m_ctrl->Fill(fixes.data(), 4));
    // A count of zero returns false and leaves the four rows, yet the address falls back to the
    // bare prefix, with no points or marker.
    EXPECT_FALSE(m_ctrl->Fill(fixes.data(), 0));
    EXPECT_EQ(m_ctrl->GetItemCount(), 4);
    EXPECT_EQ(m_ctrl->m_mapUrl, kBase);
}

TEST_F(GpsFixCtrlTest, SelectionIsKeptAcrossDeselectAndReload) {
    const std::vector<GpsFixView> fixes = Track(5);
    m_ctrl->Fill(fixes.data(), 5);
    // -1 means that no row has been selected yet.
    EXPECT_EQ(m_ctrl->m_selectedRow, -1);
    m_ctrl->SetItemState(3, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    EXPECT_EQ(m_ctrl->m_selectedRow, 3);
    m_ctrl->SetItemState(3, 0, wxLIST_STATE_SELECTED);
    // Deselecting does not clear the remembered row, and the reload below keeps it as well.
    EXPECT_EQ(m_ctrl->m_selectedRow, 3);
    m_ctrl->Fill(fixes.data(), 5);
    EXPECT_EQ(m_ctrl->m_selectedRow, 3);
}

TEST_F(GpsFixCtrlTest, KeyboardContextMenuOpensInTheMiddle) {
    const std::vector<GpsFixView> fixes = Track(5);
    m_ctrl->Fill(fixes.data(), 5);
    m_ctrl->SetItemState(3, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);

    wxPoint shownAt;
    std::vector<std::pair<int, wxString>> items;
    // The presenter receives the menu and position, so the test can record them without a user.
    // Ids and labels are copied out for the checks after the event.
    m_ctrl->SetMenuPresenter([&](wxMenu& menu, const wxPoint& position) {
        shownAt = position;
        for (const wxMenuItem* item : menu.GetMenuItems()) {
            items.emplace_back(item->GetId(), item->GetItemLabelText());
            EXPECT_TRUE(item->IsEnabled());
        }
        EXPECT_EQ(menu.GetTitle(), "");
    });
    // Emptied so that the log check can only match a line written while handling this event.
    m_log.Clear();
    // wxDefaultPosition is how wxWidgets marks a context menu asked for from the keyboard, where
    // there is no mouse point.
    wxContextMenuEvent event(wxEVT_CONTEXT_MENU, m_ctrl->GetId(), wxDefaultPosition);
    event.SetEventObject(m_ctrl);
    // ProcessEvent runs the handler before returning, so the recorded values can be checked at
    // once.
    m_ctrl->GetEventHandler()->ProcessEvent(event);

    EXPECT_TRUE(m_log.Contains("CGpsFixCtrl::OnContextMenu: id= 3"));
    const wxSize client = m_ctrl->GetClientSize();
    EXPECT_EQ(shownAt, wxPoint(client.x / 2, client.y / 2));
    // Stops the test here if the count is wrong, before items[0] is read.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].first, ID_SHOW_FIX_ON_MAP);
    EXPECT_EQ(items[0].second, "Show fix on UMP-pcPL map");
}
