// A small lamp that is off or on, drawn with the toolkit's own drawing.
#pragma once

#include <wx/colour.h>
#include <wx/window.h>

class CLedIndicator : public wxWindow {
public:
    CLedIndicator(wxWindow* parent, const wxSize& size, const wxColour& colour);

    // 0 = off, anything else = on.
    void SetState(int state);
    bool IsOn() const { return m_on; }

private:
    void OnPaint(wxPaintEvent& event);

    wxColour m_colour;
    bool m_on = false;
};
