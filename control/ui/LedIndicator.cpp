#include "LedIndicator.h"

#include <wx/dcclient.h>

#include <algorithm>

CLedIndicator::CLedIndicator(wxWindow* parent, const wxSize& size, const wxColour& colour)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, size, wxNO_BORDER), m_colour(colour) {
    SetMinSize(size);
    Bind(wxEVT_PAINT, &CLedIndicator::OnPaint, this);
}

void CLedIndicator::SetState(int state) {
    const bool on = state != 0;
    if (on != m_on) {
        m_on = on;
        Refresh();
    }
}

void CLedIndicator::OnPaint(wxPaintEvent&) {
    // The toolkit paints the background the lamp stands on.
    wxPaintDC dc(this);
    const wxSize size = GetClientSize();
    const int diameter = std::max(std::min(size.GetWidth(), size.GetHeight()) - 2, 2);
    const wxPoint centre(size.GetWidth() / 2, size.GetHeight() / 2);
    // An unlit lamp keeps a dark shade of its colour, so it still reads as a lamp.
    const wxColour fill = m_on ? m_colour : m_colour.ChangeLightness(35);
    dc.SetPen(wxPen(m_colour.ChangeLightness(25)));
    dc.SetBrush(wxBrush(fill));
    dc.DrawCircle(centre, diameter / 2);
}
