// One page of the configuration dialog's tree book. The dialog calls its
// buttons' operations on the page shown; every request goes through the
// terminal link, whose answers come back to the pages later through the
// dialog, so no operation here waits for a terminal.
#pragma once

#include "protocol/Records.h"

#include <wx/panel.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

class CTerminalLink;
class wxTextCtrl;

// What a write starts from: the terminal's last configuration answer over
// the link that carries the write.
struct CKeptConfig {
    xDevCfgMsg_t record;
    // The cable's write carries only what was typed; settings the terminal
    // link's writes force are left as the terminal has them.
    bool overCable;
};

class CConfPage : public wxPanel {
public:
    explicit CConfPage(wxWindow* parent)
        : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                  wxTAB_TRAVERSAL | wxNO_BORDER) {}

    // Asks the terminal for the page's settings.
    virtual void OnRefresh(CTerminalLink& link, uint32_t serial) = 0;
    // Sends the page's settings to the terminal with this serial number.
    virtual void OnApply(CTerminalLink& link, uint32_t serial, const CKeptConfig& kept) = 0;
    // Shows nothing: the selected terminal has not reported yet.
    virtual void Clear() = 0;
    // Whether an apply needs the terminal's configuration read first.
    virtual bool NeedsConfig() const { return true; }
    // Whether an apply over the cable needs the cable's GPRS record read
    // first.
    virtual bool NeedsGprsRecord() const { return false; }
};

// A number field of a page, named by its label, and the values the
// record's field can take.
struct CNumberField {
    const char* label;
    wxTextCtrl* field;
    int64_t minValue;
    int64_t maxValue;
};

// The values of the record's 16-bit number fields, and of the 32-bit ones
// of which the station deals with the low 16 bits only.
constexpr int64_t kMax16 = 65535;

// True when every field holds a whole number in its range. Otherwise the
// operator is told which field and which range ("Configuration error"),
// the field gets the focus and the result is false: nothing may be sent.
bool CheckNumberFields(wxWindow* page, std::initializer_list<CNumberField> fields);
// The same message box for any other check of a typed value.
void ShowConfigurationError(wxWindow* page, const std::string& problem);

// A text control's text as UTF-8, and text shown in one without an event.
std::string FieldText(const wxTextCtrl* field);
void ShowText(wxTextCtrl* field, const std::string& text);

// The warning box of the pages: an empty caption and a warning icon.
void ShowPageWarning(wxWindow* parent, const wxString& message);

// Sends the terminal's last configuration answer back as a write with
// change applied: the fields a page does not own go back as they came.
bool WriteChangedConfig(CTerminalLink& link, uint32_t serial, const CKeptConfig& kept,
                        const std::function<void(xDevCfg_t&)>& change);
