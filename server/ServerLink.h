// Commands through the internal server: the session of the terminal is
// looked up by serial number at the moment of the command and held for the
// length of the call, so it cannot be destroyed under it, and a terminal
// that has gone (or whose slot another terminal now holds) is refused
// instead of reached by mistake.
#pragma once

#include "server/TerminalLink.h"

#include <functional>
#include <memory>

class CMtServer;
class CClientDevice;

class CServerLink : public CTerminalLink {
public:
    explicit CServerLink(CMtServer& server) : m_server(server) {}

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
    // Runs request on the terminal's session; a missing terminal or a
    // negative result is reported as a failure of the named command.
    bool Run(uint32_t serial, const char* command,
             const std::function<int(CClientDevice&)>& request);
    void ReportFailure(uint32_t serial, const char* command, const std::string& reason);

    CMtServer& m_server;
};
