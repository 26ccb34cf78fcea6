/*
 * Shows and edits the alarm settings of a terminal's four digital and two analog inputs. SetItems
 * copies a configuration record into the controls, and GetItems copies the controls back into a
 * record, changing only the fields the page shows. OnRefresh asks the link for the configuration.
 * OnApply checks the sampling period and the thresholds first and only then passes GetItems to
 * WriteChangedConfig, so a rejected entry sends nothing.
 */
#include "IOPage.h"

#include "control/ConfigConversions.h"
#include "server/TerminalLink.h"

#include <wx/checkbox.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <limits>

namespace {
// Box k gives bit k: with inputs 1 and 3 ticked the result is 1 + 4 = 5. The mask starts from 0,
// so bits 4 to 15 always come out clear.
uint16_t MaskOf(wxCheckBox* const (&boxes)[CIOPage::kDigitalInputs]) {
    uint16_t mask = 0;
    for (int k = 0; k < CIOPage::kDigitalInputs; ++k) {
        if (boxes[k]->GetValue()) {
            mask |= static_cast<uint16_t>(1u << k);
        }
    }
    return mask;
}

// The inverse of MaskOf for the low four bits; higher bits have no box and are ignored.
void ShowMask(wxCheckBox* const (&boxes)[CIOPage::kDigitalInputs], uint16_t mask) {
    for (int k = 0; k < CIOPage::kDigitalInputs; ++k) {
        boxes[k]->SetValue((mask & (1u << k)) != 0);
    }
}
} // namespace

CIOPage::CIOPage(wxWindow* parent) : CConfPage(parent) {
    auto* digital = new wxStaticBoxSizer(wxVERTICAL, this, _("Digital inputs"));
    // Controls inside a static box sizer are made children of the box itself, as wxWidgets
    // recommends.
    wxWindow* digitalBox = digital->GetStaticBox();
    auto* digitalGrid = new wxFlexGridSizer(3, 5, 10, 10);
    // Both grids fill row by row, so each empty corner needs a spacer or all later cells shift by
    // one.
    digitalGrid->AddSpacer(0);
    for (const char* head : {"1       ", "2       ", "3       ", "4       "}) {
        digitalGrid->Add(new wxStaticText(digitalBox, wxID_ANY, wxGetTranslation(head)));
    }
    auto addBoxes = [&](const wxString& label, wxCheckBox*(&boxes)[kDigitalInputs]) {
        digitalGrid->Add(new wxStaticText(digitalBox, wxID_ANY, label));
        for (wxCheckBox*& box : boxes) {
            box = new wxCheckBox(digitalBox, wxID_ANY, wxEmptyString);
            digitalGrid->Add(box);
        }
    };
    addBoxes(_("Enable"), m_enable);
    addBoxes(_("Alarm enable"), m_alarmEnable);
    digital->Add(digitalGrid);
    digital->Add(new wxStaticLine(digitalBox, wxID_ANY, wxDefaultPosition, wxSize(340, 8)));

    auto* analog = new wxStaticBoxSizer(wxVERTICAL, this, _("Analog inputs"));
    wxWindow* analogBox = analog->GetStaticBox();
    // Four columns: the label, input 1, input 2 and an empty one. The spacer after each pair of
    // fields closes its row.
    auto* analogGrid = new wxFlexGridSizer(4, 10, 10);
    auto addLabel = [&](const wxString& label) {
        analogGrid->Add(new wxStaticText(analogBox, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
    };
    auto addField = [&](const wxString& value) {
        auto* field = new wxTextCtrl(analogBox, wxID_ANY, value, wxDefaultPosition, wxSize(55, -1));
        analogGrid->Add(field);
        return field;
    };
    analogGrid->AddSpacer(0);
    addLabel(_("INPUT 1"));
    addLabel(_("INPUT 2"));
    analogGrid->AddSpacer(0);
    addLabel(_("High threshold [V]"));
    m_an1High = addField("0.0");
    m_an2High = addField("0.0");
    analogGrid->AddSpacer(0);
    addLabel(_("Low threshold [V]"));
    m_an1Low = addField("0.0");
    m_an2Low = addField("0.0");
    analogGrid->AddSpacer(0);
    addLabel(_("Sampling period [s]"));
    m_samplingPeriod = addField(wxEmptyString);
    analog->Add(analogGrid);
    analog->Add(new wxStaticLine(analogBox, wxID_ANY, wxDefaultPosition, wxSize(340, 8)));

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(digital, 0, wxALL, 5);
    column->Add(analog, 0, wxALL, 5);
    SetSizer(column);
}

// Writes the value it took back into the field, so the user sees what goes into the record. The
// flag is set but never cleared here, which lets one flag collect the result of several calls.
uint16_t CIOPage::ReadThreshold(wxTextCtrl* field, bool* truncated) {
    const CThresholdReading reading = ThresholdFromText(FieldText(field));
    if (reading.status != ThresholdStatus::Read) {
        *truncated = true;
    }
    field->ChangeValue(wxString::FromUTF8(VoltsToText(reading.volts).c_str()));
    return reading.millivolts;
}

void CIOPage::GetItems(xDevCfg_t* record) {
    wxLogMessage("CIOPage::GetItems");
    record->digEnableMask = MaskOf(m_enable);
    record->digAlarmMask = MaskOf(m_alarmEnable);
    record->samplingPeriod = NumberFieldFromText<int32_t>(FieldText(m_samplingPeriod));
    // Shared by the four reads below, so several bad thresholds still give a single warning.
    bool truncated = false;
    record->an1LowMv = ReadThreshold(m_an1Low, &truncated);
    record->an1HighMv = ReadThreshold(m_an1High, &truncated);
    record->an2LowMv = ReadThreshold(m_an2Low, &truncated);
    record->an2HighMv = ReadThreshold(m_an2High, &truncated);
    if (truncated) {
        ShowPageWarning(this, _("Some of the alarm threshold values have been\n"
                                "truncated to zero."));
    }
}

// Returns false for a null record and leaves the controls as they are.
bool CIOPage::SetItems(const xDevCfg_t* record) {
    if (record == nullptr) {
        return false;
    }
    ShowMask(m_enable, record->digEnableMask);
    ShowMask(m_alarmEnable, record->digAlarmMask);
    m_samplingPeriod->ChangeValue(NumberToText(record->samplingPeriod));
    m_an1High->ChangeValue(ThresholdToText(record->an1HighMv));
    m_an2High->ChangeValue(ThresholdToText(record->an2HighMv));
    m_an1Low->ChangeValue(ThresholdToText(record->an1LowMv));
    m_an2Low->ChangeValue(ThresholdToText(record->an2LowMv));
    return true;
}

// The controls keep their values here; SetItems is what fills them from a record.
void CIOPage::OnRefresh(CTerminalLink& link, uint32_t serial) {
    link.ReadConfig(serial);
}

void CIOPage::OnApply(CTerminalLink& link, uint32_t serial, const CKeptConfig& kept) {
    wxLogMessage("CIOPage::OnApply");
    // A negative period means nothing to the terminal.
    if (!CheckNumberFields(this, {{"Sampling period [s]", m_samplingPeriod, 0,
                                   std::numeric_limits<int32_t>::max()}})) {
        return;
    }
    // A voltage that cannot be stored would reach the terminal as some
    // other threshold.
    const std::pair<const char*, wxTextCtrl*> thresholds[] = {
        {"INPUT 1 Low threshold [V]", m_an1Low},
        {"INPUT 1 High threshold [V]", m_an1High},
        {"INPUT 2 Low threshold [V]", m_an2Low},
        {"INPUT 2 High threshold [V]", m_an2High},
    };
    // An empty problem text means the threshold is acceptable. The first bad field gets the focus
    // and stops the whole write, so a record with only some of the thresholds is not sent.
    for (const auto& [label, field] : thresholds) {
        const std::string problem = ThresholdProblem(label, FieldText(field));
        if (!problem.empty()) {
            ShowConfigurationError(this, problem);
            field->SetFocus();
            return;
        }
    }
    // The page's fields go into the terminal's own record, so the bytes of
    // the alarm block that the page does not show go back unchanged.
    WriteChangedConfig(link, serial, kept, [this, &kept](xDevCfg_t& cfg) {
        // The page's values go in first; the assignment below touches a field that GetItems does
        // not fill.
        GetItems(&cfg);
        if (!kept.overCable) {
            cfg.cfg80 = 300;
        }
    });
}

// Restores the values the constructor gives the fields: boxes unticked, thresholds at 0.0 and no
// sampling period.
void CIOPage::Clear() {
    ShowMask(m_enable, 0);
    ShowMask(m_alarmEnable, 0);
    for (wxTextCtrl* field : {m_an1High, m_an2High, m_an1Low, m_an2Low}) {
        field->ChangeValue("0.0");
    }
    m_samplingPeriod->ChangeValue(wxEmptyString);
}
