// What a simulator run counted. Updated by the run's loop, read by the
// progress line, the summary and tests; every access takes the lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct CSimCounts {
    int terminals = 0;
    int loggedIn = 0; // terminals that logged in at least once
    int online = 0;   // terminals logged in right now
    int failed = 0;   // terminals that gave up
    long logins = 0;
    long fixPackets = 0;
    long fixPacketsAcked = 0;
    long fixes = 0;
    long fixesAcked = 0;
    long lzfPackets = 0;
    long keepAlives = 0;
    long alarms = 0;
    long reboots = 0;
    long configWrites = 0;
    long imagesComplete = 0;
    long imageCrcFailures = 0;
    long flashRewrites = 0;
    long rs485Echoes = 0;               // RS485 messages sent back through the loopback plug
    std::map<int, long> stationPackets; // by packet type
};

class CSimStats {
public:
    template <class Change> void Update(Change change) {
        std::lock_guard<std::mutex> lock(m_mutex);
        change(m_counts);
    }
    void AddLatency(int64_t micros);
    CSimCounts Counts();
    // Median and 99th percentile in microseconds; false when there are none.
    bool Latency(int64_t& median, int64_t& p99, size_t& samples);
    // The report printed at the end of a run.
    std::string Summary(double seconds);
    std::string ProgressLine(double seconds);

private:
    std::mutex m_mutex;
    CSimCounts m_counts;
    std::vector<int64_t> m_latencies;
};

// "ACK" for 0x05 and so on; the number in hex for unknown types.
std::string PacketTypeName(int type);
