// The tray icon: the way back to a hidden main window and the way to end
// the station.
#pragma once

#include <wx/taskbar.h>

class CMainFrame;

enum TrayCommandId {
    ID_TRAY_RESTORE = 10001,
    ID_TRAY_EXIT = 10004,
};

class CTaskBarIcon : public wxTaskBarIcon {
public:
    explicit CTaskBarIcon(CMainFrame* frame);

    wxMenu* CreatePopupMenu() override;
    // Sets the icon with this tooltip; false when no tray shows it.
    bool ShowWithTooltip(const wxIcon& icon, const wxString& tooltip);
    // The tooltip set last.
    const wxString& Tooltip() const { return m_tooltip; }

    void OnMenuRestore(wxCommandEvent& event);
    void OnMenuExit(wxCommandEvent& event);
    void OnLeftDoubleClick(wxTaskBarIconEvent& event);

private:
    CMainFrame* m_frame;
    wxString m_tooltip;

    wxDECLARE_EVENT_TABLE();
};
