#include "Rs485Panel.h"

CRs485Panel::CRs485Panel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxPanel(parent, id, pos, size) {}
