// The "GPS track" page: a terminal's newest stored fixes.
#pragma once

#include <cstdint>

#include <wx/panel.h>

class CGpsFixPanel : public wxPanel {
public:
    CGpsFixPanel(wxWindow* parent, wxWindowID id);

    // Command 29, "&Refresh track data".
    void OnRefreshTrackCommand();
    // Command 30, the terminal list's show-on-map entry.
    void OnShowOnMapCommand();
    // Command 31, the fix list's "Show fix on UMP-pcPL map".
    void OnShowFixOnMapCommand();
    // The terminal list's selection changed to this serial number.
    void SetSelectedSerial(uint32_t serial);
};
