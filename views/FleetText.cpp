/*
 * Turns single facts about a fleet terminal into short texts, with an empty string for a value
 * that is not known. The functions share no state. FixAgeText takes the present time from its
 * caller and leaves the wording to AgeText, while StateText reads the clock itself to tell today
 * from an earlier day.
 */
#include "views/FleetText.h"

#include <wx/datetime.h>
#include <wx/intl.h>

#include <algorithm>
#include <cmath>

wxString AgeText(int64_t seconds) {
    constexpr int64_t kMinute = 60;
    constexpr int64_t kHour = 60 * kMinute;
    constexpr int64_t kDay = 24 * kHour;
    if (seconds < kMinute) {
        return wxString::Format(_("%lld s"), static_cast<long long>(std::max<int64_t>(seconds, 0)));
    }
    if (seconds < kHour) {
        return wxString::Format(_("%lld min"), static_cast<long long>(seconds / kMinute));
    }
    // Division drops the remainder, so 7199 s reads "1 h" and turns to "2 h" at 7200.
    if (seconds < kDay) {
        return wxString::Format(_("%lld h"), static_cast<long long>(seconds / kHour));
    }
    return wxString::Format(_("%lld d"), static_cast<long long>(seconds / kDay));
}

wxString StateText(const CFleetTerminal& terminal) {
    // Tested first, so a terminal in alarm reads "alarm" whether or not it is online.
    if (terminal.alarm) {
        return _("alarm");
    }
    if (terminal.online) {
        return _("online");
    }
    if (terminal.offlineSinceUs == 0) {
        return _("offline");
    }
    // The field counts microseconds and wxDateTime takes milliseconds, hence the 1000.
    const wxDateTime since(wxLongLong(terminal.offlineSinceUs / 1000));
    const bool today = since.IsSameDate(wxDateTime::Now());
    return _("offline since ") + since.Format(today ? "%H:%M:%S" : "%Y-%m-%d %H:%M");
}

wxString FixAgeText(const CFleetTerminal& terminal, int64_t nowSeconds) {
    return terminal.hasFix ? AgeText(nowSeconds - terminal.fixTime) : wxString();
}

wxString SpeedText(const CFleetTerminal& terminal) {
    if (!terminal.hasFix || !std::isfinite(terminal.speedKmh)) {
        return wxString();
    }
    return wxString::FromCDouble(terminal.speedKmh, 0) + _(" km/h");
}

wxString PositionText(const CFleetTerminal& terminal) {
    if (!terminal.hasFix || !std::isfinite(terminal.latitude) ||
        !std::isfinite(terminal.longitude)) {
        return wxString();
    }
    // Always a decimal point, whatever the locale.
    return wxString::FromCDouble(terminal.latitude, 5) + ", " +
           wxString::FromCDouble(terminal.longitude, 5);
}

wxString FirmwareText(const CFleetTerminal& terminal) {
    const unsigned v = terminal.fwVersion;
    // The last two decimal digits are the minor and patch numbers: 123 gives "1.2.3", 1234 gives
    // "12.3.4".
    return v == 0 ? wxString() : wxString::Format("%u.%u.%u", v / 100, (v % 100) / 10, v % 10);
}
