// What the terminal server tells the windows. Sessions, the listener and
// the fix writer call these on their own threads; the application hands
// each call to the GUI thread (CGuiRelay), tests record them. No
// implementation may block or touch a window on the calling thread. Every
// notification does nothing unless overridden.
#pragma once

#include "protocol/Records.h"
#include "store/FixStore.h"

#include <cstdint>
#include <string>
#include <vector>

class CServerEvents {
public:
    virtual ~CServerEvents() = default;

    // The registry changed (a login or a session's end): rebuild the list.
    virtual void OnDeviceListChanged() {}
    // A terminal logged in on this slot (the station beeps).
    virtual void OnLogin(int /*slot*/) {}
    // The logged-in terminal of this slot has gone; its entry has left the registry.
    virtual void OnLoggedOut(int /*slot*/) {}
    // The terminal's configuration record (0x20), whole as it arrived.
    virtual void OnTerminalConfig(int /*slot*/, const xDevCfgMsg_t& /*record*/) {}
    // The terminal's firmware status report (0x23), whole as it arrived.
    virtual void OnFwStatus(int /*slot*/, const xFwStatus_t& /*status*/) {}
    // A configuration (0x20), GPRS (0x21) or RS485 (0x24) report was handled
    // for this slot; hasEntry is false when the slot had no registry entry.
    virtual void OnConfigStored(int /*slot*/, bool /*hasEntry*/) {}
    // The relay bits (bit 0 = relay 1) of the terminal with this serial
    // number; by the time the call arrives the slot may hold another one.
    virtual void OnRelays(int /*slot*/, uint32_t /*serial*/, unsigned /*bits*/) {}
    // One firmware bank of a status report.
    virtual void OnBankStatus(int /*slot*/, int /*bank*/, unsigned /*version*/,
                              uint32_t /*buildTime*/, int /*runningBank*/) {}
    // Firmware upload progress, percent of pages sent.
    virtual void OnUploadProgress(int /*slot*/, int /*percent*/) {}
    // The terminal holds the whole image and is ready to rewrite its flash.
    virtual void OnImageComplete(int /*slot*/) {}
    // Bytes the terminal's RS485 port received, as the terminal sent them.
    virtual void OnRs485Data(int /*slot*/, const std::vector<uint8_t>& /*bytes*/) {}
    // The terminal on the USB cable answered with its configuration record
    // or one of its GPRS settings records (index at offset 142).
    virtual void OnCableConfig(const xDevCfg_t& /*cfg*/) {}
    virtual void OnCableGprsConfig(const xGprsCfg_t& /*cfg*/) {}
    // An operator's command to a terminal was refused or failed; text says
    // which and why (it has been logged already).
    virtual void OnCommandFailed(uint32_t /*serial*/, const std::string& /*text*/) {}
    // The proxy link came up or went down (a failed attempt counts as down).
    virtual void OnLinkState(bool /*connected*/) {}
    // A complete report arrived from the proxy server: a new upload may start.
    virtual void OnReportReceived() {}
    // The fix writer committed fixes of these terminals (serial numbers).
    virtual void OnFixesStored(const std::vector<uint32_t>& /*serials*/) {}
    // Input alarms, in the order they came: stored by the fix writer (right after
    // OnFixesStored of its commit), or reported by the proxy server (CMD_IO_ALARM).
    virtual void OnAlarmsStored(const std::vector<InputAlarm>& /*alarms*/) {}
    // The fix store stopped taking writes (reason says why; fixes wait
    // unacknowledged) or takes them again.
    virtual void OnFixStoreState(bool /*writable*/, const std::string& /*reason*/) {}
};
