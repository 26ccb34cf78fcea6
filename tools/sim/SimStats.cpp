/*
 * Gathers a run's counters and acknowledgement latencies and turns them into text. Counts and
 * Latency each take the lock, and the mutex is not recursive, so the formatting methods work on a
 * copy of the counters without holding it. For the same reason a change passed to Update must not
 * call back into the same object.
 */
#include "tools/sim/SimStats.h"

#include "protocol/PacketTypes.h"

#include <algorithm>
#include <cstdio>

std::string PacketTypeName(int type) {
    switch (type) {
    case PACKET_ID_ACK:
        return "ACK";
    case PACKET_ID_RELAYS:
        return "RELAYS";
    case PACKET_ID_CONFIG:
        return "CONFIG";
    case PACKET_ID_GPRS_CONFIG:
        return "GPRS_CONFIG";
    case PACKET_ID_FW_STATUS:
        return "FW_STATUS";
    case PACKET_ID_RS485_CONFIG:
        return "RS485_CONFIG";
    case PACKET_ID_GPRS_DATA:
        return "GPRS_DATA";
    case PACKET_ID_ROM_FILE:
        return "ROM_FILE";
    case PACKET_ID_REBOOT:
        return "REBOOT";
    default:
        break;
    }
    // Only the low byte is shown: 300 is 0x12C and prints as 0x2C.
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", type & 0xFF);
    return text;
}

void CSimStats::AddLatency(int64_t micros) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_latencies.push_back(micros);
}

CSimCounts CSimStats::Counts() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts;
}

// nth_element finds a rank without a full sort but reorders m_latencies in place, so the order of
// arrival is lost; nothing here needs it. With no samples, median and p99 keep the caller's
// values.
bool CSimStats::Latency(int64_t& median, int64_t& p99, size_t& samples) {
    std::lock_guard<std::mutex> lock(m_mutex);
    samples = m_latencies.size();
    if (samples == 0) {
        return false;
    }
    const auto at = [this](size_t rank) {
        std::nth_element(m_latencies.begin(), m_latencies.begin() + static_cast<long>(rank),
                         m_latencies.end());
        return m_latencies[rank];
    };
    // Ranks count from 0. For 4 samples the median is rank 1, the lower of the middle two. The
    // 99th percentile rounds up: 200 samples give (19800 + 99) / 100 - 1 = 197, and a single
    // sample gives rank 0.
    median = at((samples - 1) / 2);
    p99 = at(std::min(samples - 1, (samples * 99 + 99) / 100 - 1));
    return true;
}

std::string CSimStats::ProgressLine(double seconds) {
    const CSimCounts c = Counts();
    char line[200];
    std::snprintf(line, sizeof line, "%7.1f s  online %d/%d  failed %d  fixes sent %ld acked %ld",
                  seconds, c.online, c.terminals, c.failed, c.fixes, c.fixesAcked);
    return line;
}

std::string CSimStats::Summary(double seconds) {
    // The counters and the latencies are read under separate locks, so during a run they can be a
    // few packets apart.
    const CSimCounts c = Counts();
    std::string out;
    char line[300];
    const auto add = [&](const char* format, auto... values) {
        std::snprintf(line, sizeof line, format, values...);
        out += line;
    };
    add("Summary after %.1f s\n", seconds);
    add("  terminals:       %d started, %d logged in, %d failed (%ld logins)\n", c.terminals,
        c.loggedIn, c.failed, c.logins);
    add("  fix packets:     %ld sent (%ld LZF), %ld acknowledged\n", c.fixPackets, c.lzfPackets,
        c.fixPacketsAcked);
    add("  fixes:           %ld sent, %ld acknowledged", c.fixes, c.fixesAcked);
    // 1200 acknowledged fixes in 60 s print as 20 per second; a run of zero length gets no rate,
    // which avoids dividing by zero.
    if (seconds > 0) {
        add(" (%.0f per second)", static_cast<double>(c.fixesAcked) / seconds);
    }
    out += "\n";
    int64_t median = 0, p99 = 0;
    size_t samples = 0;
    if (Latency(median, p99, samples)) {
        add("  ack latency:     median %.2f ms, 99th percentile %.2f ms (%zu packets)\n",
            static_cast<double>(median) / 1000, static_cast<double>(p99) / 1000, samples);
    } else {
        out += "  ack latency:     no acknowledged packets\n";
    }
    add("  also sent:       %ld keep-alives, %ld input alarms\n", c.keepAlives, c.alarms);
    out += "  station packets:";
    if (c.stationPackets.empty()) {
        out += " none";
    }
    for (const auto& [type, count] : c.stationPackets) {
        add(" %s %ld", PacketTypeName(type).c_str(), count);
    }
    out += "\n";
    if (c.configWrites + c.reboots + c.imagesComplete + c.imageCrcFailures + c.flashRewrites > 0) {
        add("  station actions: %ld configuration writes, %ld reboots, %ld images complete, "
            "%ld image CRC failures, %ld flash rewrites\n",
            c.configWrites, c.reboots, c.imagesComplete, c.imageCrcFailures, c.flashRewrites);
    }
    if (c.rs485Echoes > 0) {
        add("  RS485 messages echoed: %ld\n", c.rs485Echoes);
    }
    return out;
}
