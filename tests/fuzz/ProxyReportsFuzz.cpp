// Pushes arbitrary proxy reports through the report handler with a real
// registry: it must neither crash nor read outside a payload (each payload
// is copied into an allocation of exactly its length, so AddressSanitizer
// sees any read past it), and every answer it sends must be a whole
// configuration record.
#include "protocol/Packet.h"
#include "protocol/PacketTypes.h"
#include "protocol/Records.h"
#include "proxylink/ProxyReports.h"
#include "server/ClientDeviceCollection.h"
#include "server/ServerEvents.h"

#include <wx/init.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct CFuzzClient {
    CFuzzClient() { wxInitialize(); }

    CClientDeviceCollection registry;
    CServerEvents events; // every notification does nothing
    CProxyReports reports{registry, events, [](int type, const void* payload, int length) {
                              if (type != CMD_CONFIG || payload == nullptr ||
                                  length != static_cast<int>(sizeof(xProxyConfig_t))) {
                                  std::abort();
                              }
                              return true;
                          }};
};

} // namespace

// Input: reports as type byte, 16-bit length, payload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CFuzzClient client;
    size_t offset = 0;
    while (offset + 3 <= size) {
        const int type = data[offset];
        size_t length = static_cast<size_t>(data[offset + 1] | (data[offset + 2] << 8));
        offset += 3;
        length = std::min({length, size - offset, static_cast<size_t>(kMaxPayload)});
        std::unique_ptr<uint8_t[]> payload(new uint8_t[length == 0 ? 1 : length]);
        std::memcpy(payload.get(), data + offset, length);
        client.reports.Handle(type, payload.get(), static_cast<int>(length));
        offset += length;
    }
    // The registry grows only with distinct slots; keep runs independent.
    client.registry.Clear();
    return 0;
}
