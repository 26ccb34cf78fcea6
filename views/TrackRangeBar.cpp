/*
 * Turns a pick from the choice, or two typed local times, into an optional time range and hands it
 * to the change handler. Picks by the operator and by code both go through Choose; the button and
 * Enter in either field go straight to ShowTyped, which Choose also uses for the typed entry. The
 * stored range is set before the handler runs, so Range() called from inside it already gives the
 * new value. Text that is refused goes to the invalid handler instead and leaves the range as it
 * was.
 */
#include "views/TrackRangeBar.h"

#include "store/TimeRanges.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <ctime>

namespace {
std::string Utf8(const wxString& text) {
    return std::string(text.utf8_str());
}
} // namespace

CTrackRangeBar::CTrackRangeBar(wxWindow* parent, wxWindowID id)
    : wxPanel(parent, id), m_clock([] { return static_cast<int64_t>(std::time(nullptr)); }) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    m_choice = new wxChoice(this, wxID_ANY);
    // These must stand in the order of EEntry, because the selected index is cast to that type.
    for (const wxString& entry : {_("Newest fixes"), _("Last hour"), _("Today"), _("Yesterday"),
                                  _("Last 7 days"), _("From - to")}) {
        m_choice->Append(entry);
    }
    m_choice->SetSelection(Newest);
    // Room for a local time with seconds whatever the font.
    const wxSize timeSize(GetTextExtent("2026-12-31 23:59:59").x + FromDIP(16), -1);
    m_from =
        new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, timeSize, wxTE_PROCESS_ENTER);
    m_to =
        new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, timeSize, wxTE_PROCESS_ENTER);
    m_show =
        new wxButton(this, wxID_ANY, _("Show"), wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    row->Add(m_choice, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    row->Add(new wxStaticText(this, wxID_ANY, _("from")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    row->Add(m_from, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    row->Add(new wxStaticText(this, wxID_ANY, _("to")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    row->Add(m_to, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    row->Add(m_show, 0, wxALIGN_CENTER_VERTICAL);
    SetSizer(row);
    m_choice->Bind(wxEVT_CHOICE, &CTrackRangeBar::OnChosen, this);
    m_show->Bind(wxEVT_BUTTON, &CTrackRangeBar::OnShow, this);
    m_from->Bind(wxEVT_TEXT_ENTER, &CTrackRangeBar::OnShow, this);
    m_to->Bind(wxEVT_TEXT_ENTER, &CTrackRangeBar::OnShow, this);
}

void CTrackRangeBar::Choose(EEntry entry) {
    m_choice->SetSelection(entry);
    // Indexed by entry - LastHour, so the order must follow the enum: Yesterday is 3, LastHour is
    // 1, and kPresets[2] is ERangePreset::Yesterday.
    static const ERangePreset kPresets[] = {ERangePreset::LastHour, ERangePreset::Today,
                                            ERangePreset::Yesterday, ERangePreset::Last7Days};
    if (entry == Newest) {
        m_range.reset();
    } else if (entry == Typed) {
        ShowTyped();
        return;
    } else {
        // The clock is read once per pick; the range then stands still until a preset is picked
        // again.
        m_range = PresetRange(kPresets[entry - LastHour], m_clock());
        // The preset's span, so the operator can adjust it and show again.
        m_from->ChangeValue(wxString::FromUTF8(LocalTimeText(m_range->from).c_str()));
        m_to->ChangeValue(wxString::FromUTF8(LocalTimeText(m_range->to).c_str()));
    }
    if (m_onChange) {
        m_onChange(m_range);
    }
}

void CTrackRangeBar::ShowTyped() {
    FixTimeRange range;
    if (!ParseLocalTime(Utf8(m_from->GetValue()), &range.from) ||
        !ParseLocalTime(Utf8(m_to->GetValue()), &range.to)) {
        if (m_onInvalid) {
            m_onInvalid(_("Please enter both times as YYYY-MM-DD HH:MM:SS."));
        }
        return;
    }
    // Equal times are refused too, so a typed range is never empty.
    if (range.to <= range.from) {
        if (m_onInvalid) {
            m_onInvalid(_("The end of the range must be later than its start."));
        }
        return;
    }
    // Show or Enter may come while a preset is still selected. SetSelection sends no choice event,
    // so this does not lead back into OnChosen.
    m_choice->SetSelection(Typed);
    m_range = range;
    if (m_onChange) {
        m_onChange(m_range);
    }
}

void CTrackRangeBar::OnChosen(wxCommandEvent& event) {
    const int entry = event.GetSelection();
    if (entry >= Newest && entry <= Typed) {
        Choose(static_cast<EEntry>(entry));
    }
}

void CTrackRangeBar::OnShow(wxCommandEvent&) {
    ShowTyped();
}
