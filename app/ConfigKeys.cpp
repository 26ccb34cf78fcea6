/*
 * Looks settings up in a wxConfigBase by key path, checks number and switch values, and falls back
 * to the key's default through Reject when a stored value cannot be used.
 */
#include "ConfigKeys.h"

#include <wx/log.h>

namespace {
void Reject(const char* path, const wxString& stored, const wxString& used, wxString* problem) {
    const wxString text = wxString::Format("Setting %s holds \"%s\", which is not valid; using %s",
                                           path, stored, used);
    // A caller that passes problem takes over the reporting, so nothing is logged here.
    if (problem != nullptr) {
        *problem = text;
    } else {
        wxLogMessage("%s", text);
    }
}
} // namespace

bool ReadSetting(wxConfigBase& config, const CBoolKey& key, wxString* problem) {
    // A missing key is normal and returns before Reject could report it.
    if (!config.HasEntry(key.path)) {
        return key.defaultValue;
    }
    // Booleans are stored as 0 or 1; anything else is a damaged value.
    long value = 0;
    if (config.Read(key.path, &value) && (value == 0 || value == 1)) {
        return value == 1;
    }
    Reject(key.path, config.Read(key.path, wxString()), key.defaultValue ? "1" : "0", problem);
    return key.defaultValue;
}

long ReadSetting(wxConfigBase& config, const CLongKey& key, wxString* problem) {
    if (!config.HasEntry(key.path)) {
        return key.defaultValue;
    }
    long value = 0;
    // Both bounds are inclusive: for kInternalServPort 0 and 65535 pass, while 65536 is rejected
    // and 1244 comes back.
    if (config.Read(key.path, &value) && value >= key.minValue && value <= key.maxValue) {
        return value;
    }
    Reject(key.path, config.Read(key.path, wxString()), wxString::Format("%ld", key.defaultValue),
           problem);
    return key.defaultValue;
}

wxString ReadSetting(wxConfigBase& config, const CTextKey& key) {
    return config.Read(key.path, wxString());
}
