// The "Terminals" page of the preferences: the terminals allowed to log in
// at the internal server. It edits the same list, with the same locking, as
// the kovrin_terminals tool; each change is written at once (OK or Cancel
// do not undo it) and takes effect at the terminal's next login. Pass
// phrases are typed twice and never shown.
#pragma once

#include <wx/panel.h>

#include <memory>

class CTerminalCredentials;
class wxButton;
class wxListBox;
class wxStaticText;
class wxTextCtrl;

class CTerminalsPage : public wxPanel {
public:
    explicit CTerminalsPage(wxWindow* parent);
    ~CTerminalsPage() override;

    // Adds the typed serial with the typed pass phrase; false (and the
    // reason shown on the page) when it was not added.
    bool AddTerminal();
    // Removes the serial selected in the list.
    bool RemoveTerminal();
    void ReloadList();

    wxListBox* m_serials = nullptr;
    wxTextCtrl* m_serial = nullptr;
    wxTextCtrl* m_passPhrase = nullptr;
    wxTextCtrl* m_repeatPassPhrase = nullptr;
    wxStaticText* m_result = nullptr;

private:
    void ShowResult(const wxString& text);

    std::unique_ptr<CTerminalCredentials> m_credentials;
};
