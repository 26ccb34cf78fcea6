/*
 * Shows and changes a single setting of the configuration record, the GPS fix decimation. A write
 * puts the typed number into the record the terminal last reported, so the other settings are not
 * taken from this page.
 */
#include "GpsPage.h"

#include "control/ConfigConversions.h"
#include "server/TerminalLink.h"

#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

CGpsPage::CGpsPage(wxWindow* parent) : CConfPage(parent) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(this, wxID_ANY, _("Decimation [secs]      ")), 0,
             wxALIGN_CENTER_VERTICAL);
    m_decimation = new wxTextCtrl(this, wxID_ANY);
    row->Add(m_decimation);
    auto* border = new wxBoxSizer(wxVERTICAL);
    border->Add(row, 0, wxALL, 10);
    SetSizer(border);
}

void CGpsPage::GetItems(xDevCfg_t* record) {
    // Sets this one field and leaves the rest of the record alone. The record must not be null;
    // SetItems, in contrast, accepts null and returns false.
    record->gpsFixDecimation =
        NumberFieldFromText<uint16_t>(m_decimation->GetValue().ToStdString(wxConvUTF8));
}

bool CGpsPage::SetItems(const xDevCfg_t* record) {
    if (record == nullptr) {
        return false;
    }
    m_decimation->ChangeValue(NumberToText(record->gpsFixDecimation));
    return true;
}

void CGpsPage::OnRefresh(CTerminalLink& link, uint32_t serial) {
    link.ReadConfig(serial);
}

void CGpsPage::OnApply(CTerminalLink& link, uint32_t serial, const CKeptConfig& kept) {
    wxLogMessage("CGpsPage::OnApply: sizeof(xDevCfg_t)= %d", static_cast<int>(sizeof(xDevCfg_t)));
    if (!CheckNumberFields(this, {{"Decimation [secs]", m_decimation, 0, kMax16}})) {
        return;
    }
    // A scratch record that only carries the typed number: with 30 typed, the change copies 30
    // into the kept record and nothing else from here. The lambda refers to this local variable,
    // so it may run only during this call.
    xDevCfg_t typed = {};
    GetItems(&typed);
    WriteChangedConfig(link, serial, kept,
                       [&typed](xDevCfg_t& cfg) { cfg.gpsFixDecimation = typed.gpsFixDecimation; });
}

void CGpsPage::Clear() {
    // An empty field stands for a terminal that has not reported, which a 0 could not show, as 0
    // is an accepted value.
    m_decimation->ChangeValue(wxEmptyString);
}
