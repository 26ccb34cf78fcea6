// The "Upgrade" page: over-the-air firmware upgrade of the selected terminal.
// The page is empty until its controls are built.
#pragma once

#include <wx/panel.h>

class CSwUpgradePanel : public wxPanel {
public:
    CSwUpgradePanel(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                    const wxSize& size = wxDefaultSize);
};
