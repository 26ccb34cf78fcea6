// The "Settings" page: the selected terminal's configuration.
// The page is empty until its controls are built.
#pragma once

#include <wx/panel.h>

class CDeviceConfDialog : public wxPanel {
public:
    CDeviceConfDialog(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                      const wxSize& size = wxDefaultSize);
};
