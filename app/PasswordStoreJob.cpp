#include "PasswordStoreJob.h"

#include "store/DatabasePassword.h"

#include <wx/event.h>

#include <thread>

std::shared_ptr<CPasswordStoreJob> CPasswordStoreJob::Start(wxEvtHandler& owner,
                                                            std::string password, Done done) {
    auto job = std::make_shared<CPasswordStoreJob>(owner);
    // Detached: a keyring waiting for a person may never answer, and the
    // station must still be able to end.
    std::thread([job, password = std::move(password), done = std::move(done)] {
        std::string reason;
        const bool stored = StoreDatabasePassword(password, &reason);
        job->Finish(stored, reason, done);
    }).detach();
    return job;
}

void CPasswordStoreJob::Finish(bool stored, const std::string& reason, Done done) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_owner != nullptr) {
        m_owner->CallAfter([stored, reason, done] { done(stored, reason); });
    }
}

void CPasswordStoreJob::Abandon() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_owner = nullptr;
}
