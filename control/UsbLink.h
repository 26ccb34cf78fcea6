// Commands over the USB cable: the terminal on the cable answers only for
// its configuration and GPRS records, so everything else is refused with a
// reason.
// The exchanges run on the cable's thread; the records come back through
// the station's notifications (OnCableConfig, OnCableGprsConfig), failures
// as OnCommandFailed. The serial number is not needed: the cable reaches
// one terminal.
#pragma once

#include "control/UsbCable.h"
#include "server/TerminalLink.h"

class CServerEvents;

class CUsbLink : public CTerminalLink {
public:
    CUsbLink(CUsbCable& cable, CServerEvents& events) : m_cable(cable), m_events(events) {}

    bool Disconnect(uint32_t serial) override { return Refuse(serial, "Disconnect"); }
    bool Reboot(uint32_t serial) override { return Refuse(serial, "Reboot"); }
    bool ReadConfig(uint32_t serial) override;
    bool WriteConfig(uint32_t serial, const xDevCfgMsg_t& record) override;
    bool ReadGprsConfig(uint32_t serial, int index) override;
    bool WriteGprsConfig(uint32_t serial, const xGprsCfg_t& record) override;
    bool SetRelays(uint32_t serial, unsigned) override { return Refuse(serial, "Relays"); }
    // The RS485 settings are part of the configuration record.
    bool ReadRs485Config(uint32_t serial) override;
    bool WriteRs485Config(uint32_t serial, uint32_t, int, int, char) override {
        return Refuse(serial, "RS485 settings");
    }
    bool SendRs485Data(uint32_t serial, const std::vector<uint8_t>&) override {
        return Refuse(serial, "RS485 data");
    }
    bool ReadFwStatus(uint32_t serial) override { return Refuse(serial, "Firmware status"); }
    bool StartUpload(uint32_t serial, const std::string&) override {
        return Refuse(serial, "Firmware upload");
    }
    bool CancelUpload(uint32_t serial) override { return Refuse(serial, "Firmware upload"); }
    bool Upgrade(uint32_t serial) override { return Refuse(serial, "Firmware upgrade"); }

private:
    bool Refuse(uint32_t serial, const char* command);
    void RequestConfig(uint32_t serial);
    void RequestGprs(uint32_t serial, int index);
    void Report(uint32_t serial, const char* command, const std::string& reason);
    // Reports an exchange that brought no answer; true when one came.
    bool Delivered(uint32_t serial, const char* command, CUsbCable::EExchange status);
    // Reports a failed exchange; true when an answer of `wantedType` and
    // exactly `wantedLength` bytes came.
    bool Check(uint32_t serial, const char* command, CUsbCable::EExchange status, int type,
               size_t length, int wantedType, size_t wantedLength);

    CUsbCable& m_cable;
    CServerEvents& m_events;
};
