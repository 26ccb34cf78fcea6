#include "SwUpgradePanel.h"

CSwUpgradePanel::CSwUpgradePanel(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                                 const wxSize& size)
    : wxPanel(parent, id, pos, size) {}
