// Hands the server's notifications to the main window while it exists. The
// server outlives the window on the way out (the window is destroyed before
// the server is stopped), so sessions must never reach a destroyed window:
// the window detaches itself here before it goes.
#pragma once

#include "server/ServerEvents.h"

#include <mutex>

class CServerEventsRelay : public CServerEvents {
public:
    // Null detaches; afterwards notifications are dropped.
    void Attach(CServerEvents* target);

    void OnDeviceListChanged() override;
    void OnLogin(int slot) override;
    void OnConfigStored(int slot, bool hasEntry) override;
    void OnRelays(int slot, unsigned bits) override;
    void OnBankStatus(int slot, int bank, unsigned version, uint32_t buildTime,
                      int runningBank) override;
    void OnUploadProgress(int slot, int percent) override;
    void OnImageComplete(int slot) override;
    void OnServerState(int state) override;

private:
    std::mutex m_mutex;
    CServerEvents* m_target = nullptr;
};
