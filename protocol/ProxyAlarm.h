// Input alarms on the proxy link: the proxy server reports those it has
// stored to every station, in frames of the type CMD_IO_ALARM, each a
// sequence of xProxyAlarm_t. A station that does not know the type ignores
// it, as every station ignores report types it does not know.
#pragma once

#include "protocol/PacketTypes.h"
#include "protocol/Records.h"

#include <cstdint>

#pragma pack(push, 1)
struct xProxyAlarm_t {
    uint32_t serial;   // the terminal's
    uint32_t record;   // the record's place in the terminal's packet
    int64_t arrivalUs; // arrival of that packet at the proxy, microseconds since 1970 (UTC)
    xIoAlarm_t report; // as the terminal sent it
};
#pragma pack(pop)

static_assert(sizeof(xProxyAlarm_t) == 32);

// Alarms one frame carries at most (a frame's payload holds 1490 bytes).
constexpr int kProxyAlarmsPerFrame = 46;
