// The "RS485 test" page: raw bytes to and from the selected terminal's RS485 port.
// The page is empty until its controls are built.
#pragma once

#include <wx/panel.h>

class CRs485Panel : public wxPanel {
public:
    CRs485Panel(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize);
};
