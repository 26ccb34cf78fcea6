// Carries out a station's requests on the terminal in the named slot,
// through the same session operations the desktop's own server uses. A
// request never waits: the session queues its frames. Requests for a slot
// without a logged-in terminal, and short payloads, are logged and ignored.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CMtServer;
class CClientDevice;
class CStationConnection;

class CStationRequests {
public:
    // Images the stations send are kept as files in imageFolder.
    CStationRequests(CMtServer& server, std::string imageFolder)
        : m_server(server), m_imageFolder(std::move(imageFolder)) {}

    // One frame from an admitted station.
    void Handle(CStationConnection& station, int type, const uint8_t* payload, int length);

private:
    // The logged-in session of the slot the payload names, or null (logged).
    std::shared_ptr<CClientDevice> Terminal(const CStationConnection& station, const char* request,
                                            const uint8_t* payload, int length, int minLength);
    void WriteConfig(const CStationConnection& station, const uint8_t* payload, int length);
    void StartUpload(CStationConnection& station, const uint8_t* payload, int length);
    // Logs a request the session refused (a negative result).
    static void Check(const CStationConnection& station, const char* request, int slot, int result);

    CMtServer& m_server;
    std::string m_imageFolder;
};
