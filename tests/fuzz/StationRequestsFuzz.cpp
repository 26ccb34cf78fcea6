// Pushes arbitrary frames from one station through the proxy server's
// request handling: slot requests, configuration writes and firmware image
// pieces, with a logged-in terminal in slot 0. Every payload is copied into
// an allocation of exactly its length, so AddressSanitizer sees any read
// past it.
#include "hub/StationConnection.h"
#include "hub/StationRequests.h"
#include "protocol/Packet.h"
#include "protocol/PacketTypes.h"
#include "server/ClientDevice.h"
#include "server/ClientDeviceCollection.h"
#include "server/MtServer.h"
#include "server/TerminalCredentials.h"

#include <wx/init.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr uint32_t kSerial = 42;
constexpr char kPassPhrase[] = "fuzz-pass";

struct CFuzzProxy {
    CFuzzProxy() {
        wxInitialize();
        char dir[] = "/tmp/kovrin-fuzz-proxy-XXXXXX";
        folder = ::mkdtemp(dir) != nullptr ? dir : "/tmp";
        credentials = std::make_unique<CTerminalCredentials>(folder + "/terminals");
        credentials->Add(kSerial, kPassPhrase);
        CServerTiming timing;
        timing.loginPauseMs = 0;
        server = std::make_unique<CMtServer>(registry, *credentials, nullptr, timing);
        requests = std::make_unique<CStationRequests>(*server, folder);
    }

    CClientDeviceCollection registry;
    std::unique_ptr<CTerminalCredentials> credentials;
    std::unique_ptr<CMtServer> server;
    std::unique_ptr<CStationRequests> requests;
    std::string folder;
};

} // namespace

// Input: frames as type byte, 16-bit length, payload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CFuzzProxy proxy;
    CBufferSink sink;
    auto device = std::make_shared<CClientDevice>();
    device->StartDetached(proxy.server.get(), &sink);
    xAuthInfo_t auth = {};
    auth.serial = kSerial;
    std::memcpy(auth.passPhrase, kPassPhrase, sizeof kPassPhrase - 1);
    device->DispatchFrame(PACKET_ID_AUTH, reinterpret_cast<const uint8_t*>(&auth), sizeof auth);
    proxy.server->m_devices[0] = device;
    CStationConnection station(-1, "fuzz", 64 * 1024);
    size_t offset = 0;
    while (offset + 3 <= size) {
        const int type = data[offset];
        size_t length = static_cast<size_t>(data[offset + 1] | (data[offset + 2] << 8));
        offset += 3;
        length = std::min({length, size - offset, static_cast<size_t>(kMaxPayload)});
        std::unique_ptr<uint8_t[]> payload(new uint8_t[length == 0 ? 1 : length]);
        std::memcpy(payload.get(), data + offset, length);
        proxy.requests->Handle(station, type, payload.get(), static_cast<int>(length));
        offset += length;
        sink.bytes.clear();
    }
    proxy.server->m_devices[0].reset();
    device->RequestStop();
    proxy.registry.RemoveItem(0);
    return 0;
}
