#include "ModalDialogs.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>

#include <glib-object.h>

#include <algorithm>
#include <utility>

namespace {
// GTK_RESPONSE_CANCEL; the toolkit turns it into wxID_CANCEL.
constexpr int kGtkResponseCancel = -6;
} // namespace

CModalDialogs::CModalDialogs() {
    Register();
}

void CModalDialogs::EndAll(std::function<void()> then) {
    if (m_open.empty()) {
        then();
        return;
    }
    const bool ending = static_cast<bool>(m_then);
    m_then = std::move(then);
    if (!ending) {
        End(m_open.back());
    }
}

int CModalDialogs::Enter(wxDialog* dialog) {
    m_open.push_back(dialog);
    return wxID_NONE;
}

void CModalDialogs::Exit(wxDialog* dialog) {
    m_open.erase(std::remove(m_open.begin(), m_open.end(), dialog), m_open.end());
    if (!m_then) {
        return;
    }
    // The next dialog out is the one whose loop runs now.
    if (!m_open.empty()) {
        End(m_open.back());
        return;
    }
    // Still inside ShowModal: then() must wait until the handler that showed
    // the dialog has returned.
    wxTheApp->CallAfter(std::exchange(m_then, nullptr));
}

void CModalDialogs::End(wxDialog* dialog) {
    if (dialog->IsModal()) {
        dialog->EndModal(wxID_CANCEL);
        return;
    }
    // A message box is GTK's own dialog running GTK's own loop, out of
    // EndModal's reach; a response ends that loop.
    if (dynamic_cast<wxMessageDialog*>(dialog) != nullptr && dialog->GetHandle() != nullptr) {
        g_signal_emit_by_name(dialog->GetHandle(), "response", kGtkResponseCancel);
    }
}
