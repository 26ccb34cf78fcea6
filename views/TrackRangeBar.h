// The time range row of the "GPS track" page: a choice of the newest fixes
// (the default), presets (last hour, today, yesterday, last 7 days) or a
// range typed in local time, with a button that shows a typed range.
#pragma once

#include "store/FixStore.h"

#include <wx/panel.h>

#include <cstdint>
#include <functional>
#include <optional>

class wxButton;
class wxChoice;
class wxCommandEvent;
class wxTextCtrl;

class CTrackRangeBar : public wxPanel {
public:
    // Entries of the choice, in order.
    enum EEntry { Newest, LastHour, Today, Yesterday, Last7Days, Typed };

    // Called with the range to show; none for the newest fixes.
    using ChangeHandler = std::function<void(const std::optional<FixTimeRange>& range)>;
    // Told when a typed range cannot be read.
    using InvalidHandler = std::function<void(const wxString& message)>;
    using Clock = std::function<int64_t()>;

    CTrackRangeBar(wxWindow* parent, wxWindowID id);

    void SetChangeHandler(ChangeHandler handler) { m_onChange = std::move(handler); }
    void SetInvalidHandler(InvalidHandler handler) { m_onInvalid = std::move(handler); }
    void SetClock(Clock clock) { m_clock = std::move(clock); }

    // Picks an entry as the operator would; a preset's range is shown.
    void Choose(EEntry entry);
    // The range chosen now; none for the newest fixes.
    std::optional<FixTimeRange> Range() const { return m_range; }

    wxChoice* Choice() const { return m_choice; }
    wxTextCtrl* FromText() const { return m_from; }
    wxTextCtrl* ToText() const { return m_to; }
    wxButton* ShowButton() const { return m_show; }

private:
    void OnChosen(wxCommandEvent& event);
    void OnShow(wxCommandEvent& event);
    void ShowTyped();

    wxChoice* m_choice = nullptr;
    wxTextCtrl* m_from = nullptr;
    wxTextCtrl* m_to = nullptr;
    wxButton* m_show = nullptr;
    std::optional<FixTimeRange> m_range;
    ChangeHandler m_onChange;
    InvalidHandler m_onInvalid;
    Clock m_clock;
};
