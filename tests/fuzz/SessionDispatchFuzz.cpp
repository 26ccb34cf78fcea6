// Pushes arbitrary frames through one session's dispatch, before and after
// a valid login and during a firmware transfer. Replies go to a buffer; the
// session must neither crash nor read outside a payload (every payload is
// copied into an allocation of exactly its length, so AddressSanitizer sees
// any read past it).
#include "protocol/Packet.h"
#include "protocol/PacketTypes.h"
#include "server/ClientDevice.h"
#include "server/ClientDeviceCollection.h"
#include "server/MtServer.h"
#include "server/TerminalCredentials.h"

#include <wx/init.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSerial = 42;
constexpr char kPassPhrase[] = "fuzz-pass";

struct CFuzzStation {
    CFuzzStation() {
        wxInitialize();
        char dir[] = "/tmp/kovrin-fuzz-XXXXXX";
        const std::string base = ::mkdtemp(dir) != nullptr ? dir : "/tmp";
        credentials = std::make_unique<CTerminalCredentials>(base + "/terminals");
        credentials->Add(kSerial, kPassPhrase);
        imagePath = base + "/firmware.bin";
        WriteImage();
        CServerTiming timing;
        timing.loginPauseMs = 0;
        server = std::make_unique<CMtServer>(registry, *credentials, nullptr, timing);
    }

    // A 1000-byte image with a valid trailer: four pages, the last one short.
    void WriteImage() const {
        std::vector<uint8_t> image(1000, 0x33);
        uint8_t* trailer = image.data() + image.size() - 128;
        std::memset(trailer, 0, 128);
        trailer[0] = 205;
        std::strcpy(reinterpret_cast<char*>(trailer + 8), "Build host OS: fuzz");
        if (FILE* file = std::fopen(imagePath.c_str(), "wb")) {
            std::fwrite(image.data(), 1, image.size(), file);
            std::fclose(file);
        }
    }

    CClientDeviceCollection registry;
    std::unique_ptr<CTerminalCredentials> credentials;
    std::unique_ptr<CMtServer> server;
    std::string imagePath;
};

void Login(CClientDevice& device) {
    xAuthInfo_t auth = {};
    auth.serial = kSerial;
    std::memcpy(auth.passPhrase, kPassPhrase, sizeof kPassPhrase - 1);
    device.DispatchFrame(PACKET_ID_AUTH, reinterpret_cast<const uint8_t*>(&auth), sizeof auth);
}

} // namespace

// Input: a flags byte (bit 0: log in first, bit 1: offer a firmware image,
// bits 2-7: slot), then frames as type byte, 16-bit length, payload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CFuzzStation station;
    if (size < 1) {
        return 0;
    }
    const uint8_t flags = data[0];
    CBufferSink sink;
    CClientDevice device;
    device.m_index = flags >> 2;
    device.StartDetached(station.server.get(), &sink);
    if ((flags & 1) != 0) {
        Login(device);
    }
    if ((flags & 2) != 0) {
        device.StartUpload(station.imagePath);
    }
    size_t offset = 1;
    while (offset + 3 <= size && !device.m_stop) {
        const int type = data[offset];
        size_t length = static_cast<size_t>(data[offset + 1] | (data[offset + 2] << 8));
        offset += 3;
        length = std::min({length, size - offset, static_cast<size_t>(kMaxPayload)});
        std::unique_ptr<uint8_t[]> payload(new uint8_t[length == 0 ? 1 : length]);
        std::memcpy(payload.get(), data + offset, length);
        device.DispatchFrame(type, payload.get(), static_cast<int>(length));
        offset += length;
        sink.bytes.clear();
    }
    device.RequestStop();
    station.registry.RemoveItem(device.m_index);
    return 0;
}
