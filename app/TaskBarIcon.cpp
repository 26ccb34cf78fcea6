/*
 * Turns the tray icon's menu commands and double click into calls on the main window, with both
 * Restore and a left double click leading to the frame's Restore().
 */
#include "TaskBarIcon.h"

#include "MainFrame.h"

#include <wx/menu.h>

// clang-format off
wxBEGIN_EVENT_TABLE(CTaskBarIcon, wxTaskBarIcon)
    EVT_MENU(ID_TRAY_RESTORE, CTaskBarIcon::OnMenuRestore)
    EVT_MENU(ID_TRAY_EXIT, CTaskBarIcon::OnMenuExit)
    EVT_TASKBAR_LEFT_DCLICK(CTaskBarIcon::OnLeftDoubleClick)
wxEND_EVENT_TABLE()
// clang-format on

CTaskBarIcon::CTaskBarIcon(CMainFrame* frame) : m_frame(frame) {}

// The text is stored first, so Tooltip() returns it even when SetIcon fails.
bool CTaskBarIcon::ShowWithTooltip(const wxIcon& icon, const wxString& tooltip) {
    m_tooltip = tooltip;
    return SetIcon(icon, tooltip);
}

// The toolkit deletes the menu after showing it, so each call must build a new one.
wxMenu* CTaskBarIcon::CreatePopupMenu() {
    auto* menu = new wxMenu;
    menu->Append(ID_TRAY_RESTORE, _("&Restore"));
    menu->AppendSeparator();
    menu->Append(ID_TRAY_EXIT, _("&Exit"));
    return menu;
}

void CTaskBarIcon::OnMenuRestore(wxCommandEvent&) {
    if (m_frame != nullptr) {
        m_frame->Restore();
    }
}

void CTaskBarIcon::OnMenuExit(wxCommandEvent&) {
    if (m_frame != nullptr) {
        m_frame->Quit();
    }
}

void CTaskBarIcon::OnLeftDoubleClick(wxTaskBarIconEvent&) {
    if (m_frame != nullptr) {
        m_frame->Restore();
    }
}
