// Commands through the proxy server: a terminal is named on this link by
// the proxy's slot number, found from the serial number in the registry at
// the moment of the command. Runs on the GUI thread, like the proxy
// socket's own notifications; a request is queued on the socket, never
// waited for. Commands the proxy protocol has no request for are refused.
#pragma once

#include "proxylink/ProxyImageSender.h"
#include "server/TerminalLink.h"

class CClientDeviceCollection;
class CServerEvents;
class CSocketClient;

class CProxyLink : public CTerminalLink {
public:
    // failures are also reported to events (the window's status text).
    CProxyLink(CSocketClient& socket, CClientDeviceCollection& registry, CServerEvents& events);

    bool Disconnect(uint32_t serial) override;
    bool Reboot(uint32_t serial) override;
    bool ReadConfig(uint32_t serial) override;
    bool WriteConfig(uint32_t serial, const xDevCfgMsg_t& record) override;
    bool ReadGprsConfig(uint32_t serial, int index) override;
    bool WriteGprsConfig(uint32_t serial, const xGprsCfg_t& record) override;
    bool SetRelays(uint32_t serial, unsigned bits) override;
    bool ReadRs485Config(uint32_t serial) override;
    bool WriteRs485Config(uint32_t serial, uint32_t baud, int dataBits, int stopBits,
                          char parity) override;
    bool SendRs485Data(uint32_t serial, const std::vector<uint8_t>& bytes) override;
    bool ReadFwStatus(uint32_t serial) override;
    bool StartUpload(uint32_t serial, const std::string& path) override;
    bool CancelUpload(uint32_t serial) override;
    bool Upgrade(uint32_t serial) override;

private:
    // The proxy's slot of the terminal, or -1 (reported) when it has none.
    int SlotOf(uint32_t serial, const char* command);
    // Writes one request; false (reported) when not connected or the write failed.
    bool Send(uint32_t serial, const char* command, int type, const void* payload, int length,
              const char* failedLine = "failed !");
    // A request of 80 bytes that carries only the slot.
    bool SendSlotCommand(uint32_t serial, const char* command, int type,
                         const char* failedLine = "failed !");
    bool NotCarried(uint32_t serial, const char* command);
    void ReportFailure(uint32_t serial, const char* command, const char* reason);

    CSocketClient& m_socket;
    CClientDeviceCollection& m_registry;
    CServerEvents& m_events;
    CProxyImageSender m_imageSender;
    uint32_t m_uploadSerial = 0; // whose image m_imageSender carries
};
