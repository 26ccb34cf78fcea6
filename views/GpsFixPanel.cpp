#include "GpsFixPanel.h"

CGpsFixPanel::CGpsFixPanel(wxWindow* parent, wxWindowID id) : wxPanel(parent, id) {}

void CGpsFixPanel::OnRefreshTrackCommand() {}

void CGpsFixPanel::OnShowOnMapCommand() {}

void CGpsFixPanel::OnShowFixOnMapCommand() {}

void CGpsFixPanel::SetSelectedSerial(uint32_t) {}
