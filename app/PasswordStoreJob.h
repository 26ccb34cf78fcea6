// Stores the database password in the keyring on a thread of its own: the
// keyring may ask a person to unlock it first, and the window must keep
// answering meanwhile. The result comes back on the GUI thread through the
// owner's CallAfter; after Abandon (its owner is going) it goes nowhere.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

class wxEvtHandler;

class CPasswordStoreJob {
public:
    // stored is false with the keyring's reason when it did not take it.
    using Done = std::function<void(bool stored, const std::string& reason)>;

    static std::shared_ptr<CPasswordStoreJob> Start(wxEvtHandler& owner, std::string password,
                                                    Done done);
    // From the owner's destructor: the result is dropped.
    void Abandon();

    explicit CPasswordStoreJob(wxEvtHandler& owner) : m_owner(&owner) {}

private:
    void Finish(bool stored, const std::string& reason, Done done);

    std::mutex m_mutex;
    wxEvtHandler* m_owner;
};
