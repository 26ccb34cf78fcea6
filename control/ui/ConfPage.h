// One page of the configuration dialog's tree book. The dialog calls its
// buttons' operations on the page shown; every request goes through the
// terminal link, whose answers come back to the pages later through the
// dialog, so no operation here waits for a terminal.
#pragma once

#include "protocol/Records.h"

#include <wx/panel.h>

#include <cstdint>
#include <functional>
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
};

// A text control's text as UTF-8, and text shown in one without an event.
std::string FieldText(const wxTextCtrl* field);
void ShowText(wxTextCtrl* field, const std::string& text);

// The warning box of the pages: an empty caption and a warning icon.
void ShowPageWarning(wxWindow* parent, const wxString& message);

// Sends the terminal's last configuration answer back as a write with
// change applied: the fields a page does not own go back as they came.
bool WriteChangedConfig(CTerminalLink& link, uint32_t serial, const CKeptConfig& kept,
                        const std::function<void(xDevCfg_t&)>& change);
