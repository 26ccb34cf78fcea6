// The drawn track beside the fix list: the loaded fixes joined in order on a
// plain background, the first fix and the newest fix marked, the fix selected
// in the list ringed, and a scale bar in km. Needs no network.
#pragma once

#include "views/TrackProjection.h"

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/window.h>

#include <vector>

class wxDC;

// The pixels of a track's points in order, leaving out each point that falls
// on the pixel of the point drawn before it: a day of fixes every second
// draws as a few thousand line segments.
std::vector<wxPoint> ThinnedLine(const std::vector<CGeoPoint>& points,
                                 const CTrackProjection& projection);

class CTrackView : public wxWindow {
public:
    static const wxColour kBackground;
    static const wxColour kLine;
    static const wxColour kFirstFix;
    static const wxColour kNewestFix;
    static const wxColour kSelectedFix;

    CTrackView(wxWindow* parent, wxWindowID id, const wxSize& size = wxDefaultSize);

    // One position per fix list row, in row order; rows that are not
    // drawable positions are left out of the drawing.
    void SetTrack(const std::vector<CGeoPoint>& rows);
    // The fix list row to ring, -1 for none.
    void SetSelectedRow(int row);

    // Draws the track as the window shows it at that size.
    void Render(wxDC& dc, const wxSize& size) const;
    wxBitmap RenderBitmap(const wxSize& size) const;
    // Where the fix of a row lies in a drawing of that size; false when the
    // row is not drawn.
    bool RowPixel(int row, const wxSize& size, wxPoint* pixel) const;

private:
    CTrackProjection ProjectionFor(const wxSize& size) const;
    void DrawScaleBar(wxDC& dc, const wxSize& size, double pixelsPerKm) const;
    void Invalidate();
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);

    std::vector<CGeoPoint> m_rows;
    std::vector<CGeoPoint> m_drawable;
    int m_firstRow = -1;
    int m_newestRow = -1;
    int m_selectedRow = -1;
    wxBitmap m_buffer;
    bool m_bufferValid = false;

    wxDECLARE_EVENT_TABLE();
};
