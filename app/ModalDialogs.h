// The modal dialogs open right now, innermost last. A dialog's loop runs
// inside a handler of the window that opened it, so the station can end only
// once every such loop has returned: EndAll ends them first.
#pragma once

#include <wx/modalhook.h>

#include <functional>
#include <vector>

class CModalDialogs : public wxModalDialogHook {
public:
    // Registered for the application's whole life, before any hook of the
    // tests: a dialog that a later hook answers never reaches this one.
    CModalDialogs();

    // Ends the open modal dialogs, innermost first, and calls then() from
    // the event loop once the last of them has returned; calls it at once
    // when none is open.
    void EndAll(std::function<void()> then);

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    static void End(wxDialog* dialog);

    std::vector<wxDialog*> m_open;
    std::function<void()> m_then;
};
