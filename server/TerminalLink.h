// The one way the window and its pages reach a terminal. A command names
// the terminal by its serial number, returns at once and never waits on a
// socket, a cable or the database; whichever link carries it reports a
// refusal or a failure through the station's notifications (a log line and
// a status text), never as a silent success. Which link that is (the
// internal server, the proxy server or the USB cable) is decided in one
// place, so the pages never ask.
#pragma once

#include "protocol/Records.h"

#include <cstdint>
#include <string>
#include <vector>

// The terminal link has no GPRS write; only the cable carries one.
constexpr char kGprsWriteCableOnly[] = "GPRS settings can be written over the USB cable only";

class CTerminalLink {
public:
    virtual ~CTerminalLink() = default;

    // Each returns true when the command was handed to the link; false
    // when it was refused (the refusal has been reported already).
    virtual bool Disconnect(uint32_t serial) = 0;
    virtual bool Reboot(uint32_t serial) = 0;
    // Asks for the configuration record and the first GPRS settings record.
    virtual bool ReadConfig(uint32_t serial) = 0;
    virtual bool WriteConfig(uint32_t serial, const xDevCfgMsg_t& record) = 0;
    virtual bool ReadGprsConfig(uint32_t serial, int index) = 0;
    // The record's index (offset 140) says which of the six it replaces.
    virtual bool WriteGprsConfig(uint32_t serial, const xGprsCfg_t& record) = 0;
    virtual bool SetRelays(uint32_t serial, unsigned bits) = 0;
    virtual bool ReadRs485Config(uint32_t serial) = 0;
    // parity is 'N', 'E' or 'O'.
    virtual bool WriteRs485Config(uint32_t serial, uint32_t baud, int dataBits, int stopBits,
                                  char parity) = 0;
    virtual bool SendRs485Data(uint32_t serial, const std::vector<uint8_t>& bytes) = 0;
    virtual bool ReadFwStatus(uint32_t serial) = 0;
    // Offers the image file to the terminal, which then pulls it page by page.
    virtual bool StartUpload(uint32_t serial, const std::string& path) = 0;
    virtual bool CancelUpload(uint32_t serial) = 0;
    // Tells a terminal holding a complete image to rewrite its flash.
    virtual bool Upgrade(uint32_t serial) = 0;
};
