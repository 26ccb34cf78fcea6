#include "ServerEventsRelay.h"

// The target only queues work for the GUI thread, so holding the lock
// across the call never waits on the GUI.
#define RELAY(call)                                                                                \
    std::lock_guard<std::mutex> lock(m_mutex);                                                     \
    if (m_target != nullptr) {                                                                     \
        m_target->call;                                                                            \
    }

void CServerEventsRelay::Attach(CServerEvents* target) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_target = target;
}

void CServerEventsRelay::OnDeviceListChanged() {
    RELAY(OnDeviceListChanged())
}

void CServerEventsRelay::OnLogin(int slot) {
    RELAY(OnLogin(slot))
}

void CServerEventsRelay::OnConfigStored(int slot, bool hasEntry) {
    RELAY(OnConfigStored(slot, hasEntry))
}

void CServerEventsRelay::OnRelays(int slot, unsigned bits) {
    RELAY(OnRelays(slot, bits))
}

void CServerEventsRelay::OnBankStatus(int slot, int bank, unsigned version, uint32_t buildTime,
                                      int runningBank) {
    RELAY(OnBankStatus(slot, bank, version, buildTime, runningBank))
}

void CServerEventsRelay::OnUploadProgress(int slot, int percent) {
    RELAY(OnUploadProgress(slot, percent))
}

void CServerEventsRelay::OnImageComplete(int slot) {
    RELAY(OnImageComplete(slot))
}

void CServerEventsRelay::OnServerState(int state) {
    RELAY(OnServerState(state))
}
