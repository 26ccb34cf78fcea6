// What the terminal server tells the windows. Sessions and the listener call
// these on their own threads; the main window implements them by handing
// each call to the GUI thread, tests implement them with a recorder. No
// implementation may block or touch a window on the calling thread.
#pragma once

#include <cstdint>

class CServerEvents {
public:
    virtual ~CServerEvents() = default;

    // The registry changed (a login or a session's end): rebuild the list.
    virtual void OnDeviceListChanged() = 0;
    // A terminal logged in on this slot (the station beeps).
    virtual void OnLogin(int slot) = 0;
    // A configuration (0x20), GPRS (0x21) or RS485 (0x24) report was handled
    // for this slot; hasEntry is false when the slot had no registry entry.
    virtual void OnConfigStored(int slot, bool hasEntry) = 0;
    // The terminal's relay bits (bit 0 = relay 1).
    virtual void OnRelays(int slot, unsigned bits) = 0;
    // One firmware bank of a status report.
    virtual void OnBankStatus(int slot, int bank, unsigned version, uint32_t buildTime,
                              int runningBank) = 0;
    // Firmware upload progress, percent of pages sent.
    virtual void OnUploadProgress(int slot, int percent) = 0;
    // The terminal holds the whole image and is ready to rewrite its flash.
    virtual void OnImageComplete(int slot) = 0;
    // The listener's state for the status bar (2 = listening for the next terminal).
    virtual void OnServerState(int state) = 0;
};
