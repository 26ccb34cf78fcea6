/*
 * Runs one thread per simulated terminal against a server on the loopback address and measures how
 * fast its fix packets are acknowledged. Each thread connects, logs in and waits at a shared start
 * line, then repeats a cycle of building a packet, sending it and blocking until its ACK, so a
 * terminal has at most one packet in flight. Totals go into shared atomics, while latencies go
 * into one vector per thread. They are merged and sorted only after the threads are joined.
 */
#include "FloodClient.h"

#include "protocol/Packet.h"
#include "protocol/PacketTypes.h"
#include "protocol/SocketFrameReader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kAckWaitMs = 60000; // an ACK may wait for the writer to make room

class CFloodTerminal {
public:
    ~CFloodTerminal() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }

    // Retries for about five seconds (100 attempts, 50 ms apart), so the server may still be
    // starting. Each attempt uses a new socket, since one whose connect failed can't portably be
    // reused.
    bool Connect(int port) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address = {};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                // Sends small packets at once; Nagle's delay would otherwise show up in the
                // measured ACK times.
                const int on = 1;
                ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                m_reader.Attach(m_fd);
                return true;
            }
            ::close(m_fd);
            // Keeps the destructor from closing the same descriptor again.
            m_fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    bool Send(int type, const void* payload, int length) {
        CBufferSink sink;
        WritePacket(type, payload, length, sink);
        // A partial send counts as failure. MSG_NOSIGNAL turns a connection closed by the peer
        // into an error return instead of a SIGPIPE that would end the process.
        return ::send(m_fd, sink.bytes.data(), sink.bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(sink.bytes.size());
    }

    // Reads frames until an ACK with the code; the station's requests are skipped.
    bool WaitForAck(uint32_t code) {
        // One deadline covers the whole wait, so skipped frames don't extend it.
        const int64_t end = MonotonicNs() + int64_t{kAckWaitMs} * 1000000;
        CFrame frame;
        for (;;) {
            const int64_t left = (end - MonotonicNs()) / 1000000;
            if (left <= 0 || m_reader.Read(frame, static_cast<int>(left)) !=
                                 CSocketFrameReader::EResult::Frame) {
                return false;
            }
            uint32_t acked = 0;
            if (frame.type == PACKET_ID_ACK &&
                ReadRecord(frame.payload.data(), frame.payload.size(), acked) && acked == code) {
                return true;
            }
        }
    }

private:
    int m_fd = -1;
    CSocketFrameReader m_reader;
};

// Lets every terminal start flooding at the same moment.
class CStartLine {
public:
    explicit CStartLine(int count) : m_waiting(count) {}
    void ArriveAndWait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The last arrival stamps the time before it wakes the others, all under the mutex, so
        // whoever gets past the wait reads the final value from StartNs().
        if (--m_waiting == 0) {
            m_startNs = MonotonicNs();
            m_all.notify_all();
        }
        m_all.wait(lock, [this] { return m_waiting == 0; });
    }
    int64_t StartNs() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_startNs;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_all;
    int m_waiting;
    int64_t m_startNs = 0;
};

} // namespace

int64_t MonotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// Depends on its arguments alone, so the same fix can be rebuilt later. Terminal 2 with n = 1234
// gives time 1700001234, latitude about 50.02234, longitude about 20.00237, altitude 134 and
// velocity 34.
xGpsFix_t FloodFix(int terminal, uint64_t n) {
    xGpsFix_t fix;
    fix.time = 1700000000u + static_cast<uint32_t>(n);
    fix.latitude =
        50.0f + static_cast<float>(terminal) * 0.01f + static_cast<float>(n % 1000) * 1e-5f;
    fix.longitude = 20.0f + static_cast<float>(n % 997) * 1e-5f;
    fix.altitude = 100.0f + static_cast<float>(n % 50);
    fix.velocity = static_cast<float>(n % 60);
    fix.distance = static_cast<float>(n) * 0.01f;
    return fix;
}

CFloodResult RunFlood(int port, int terminals, int seconds, int fixesPerPacket, int intervalMs,
                      const char* passPhrase) {
    CStartLine startLine(terminals);
    std::atomic<uint64_t> acknowledged{0};
    std::atomic<uint64_t> unanswered{0};
    std::atomic<int> failed{0};
    std::atomic<int64_t> lastAckNs{0};
    // Sized before the threads start and not resized after, so each thread can append to its own
    // element without a lock.
    std::vector<std::vector<int64_t>> latencies(static_cast<size_t>(terminals));
    std::vector<std::thread> threads;
    for (int t = 0; t < terminals; ++t) {
        threads.emplace_back([&, t] {
            CFloodTerminal terminal;
            xAuthInfo_t auth = {};
            auth.serial = static_cast<uint32_t>(t + 1);
            SetTextField(auth.passPhrase, passPhrase);
            const bool ready = terminal.Connect(port) &&
                               terminal.Send(PACKET_ID_AUTH, &auth, sizeof auth) &&
                               terminal.WaitForAck(ACK_CODE_AUTH);
            if (!ready) {
                failed++;
            }
            // A terminal that failed must arrive too, or the count would not reach zero and the
            // others would wait forever.
            startLine.ArriveAndWait();
            if (!ready) {
                return;
            }
            const int64_t end = startLine.StartNs() + int64_t{seconds} * 1000000000;
            std::vector<xGpsFix_t> packet(static_cast<size_t>(fixesPerPacket));
            uint64_t n = 0;
            std::vector<int64_t>& waits = latencies[static_cast<size_t>(t)];
            const int64_t intervalNs = int64_t{intervalMs} * 1000000;
            // Staggers the first sends: with a 1000 ms interval and 4 terminals they fall at 0,
            // 250, 500 and 750 ms.
            int64_t due = startLine.StartNs() + intervalNs * t / terminals;
            while (MonotonicNs() < end) {
                if (intervalNs > 0) {
                    // A due time already past gives a negative duration, which returns at once. As
                    // due advances by fixed steps, a late terminal catches up instead of shifting
                    // its schedule.
                    std::this_thread::sleep_for(std::chrono::nanoseconds(due - MonotonicNs()));
                    due += intervalNs;
                }
                for (auto& fix : packet) {
                    fix = FloodFix(t, n++);
                }
                const int bytes = static_cast<int>(packet.size() * sizeof(xGpsFix_t));
                const int64_t sent = MonotonicNs();
                if (!terminal.Send(PACKET_ID_GPS_FIX, packet.data(), bytes) ||
                    !terminal.WaitForAck(ACK_CODE_FIX)) {
                    unanswered += packet.size();
                    return;
                }
                waits.push_back(MonotonicNs() - sent);
                acknowledged += packet.size();
            }
            int64_t now = MonotonicNs();
            int64_t seen = lastAckNs.load();
            // Keeps the maximum over all threads: a failed exchange reloads seen, and the loop
            // ends once another thread has stored a later time.
            while (now > seen && !lastAckNs.compare_exchange_weak(seen, now)) {
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    CFloodResult result;
    result.acknowledged = acknowledged;
    result.unanswered = unanswered;
    result.failedTerminals = failed;
    result.startNs = startLine.StartNs();
    result.endNs = lastAckNs;
    std::vector<int64_t> all;
    for (const auto& waits : latencies) {
        all.insert(all.end(), waits.begin(), waits.end());
    }
    if (!all.empty()) {
        std::sort(all.begin(), all.end());
        // With 200 samples these are the sorted entries 100 and 198; a single sample serves as
        // both. With none, both figures stay 0.
        result.ackMedianMs = static_cast<double>(all[all.size() / 2]) / 1e6;
        result.ackP99Ms = static_cast<double>(all[all.size() * 99 / 100]) / 1e6;
    }
    return result;
}
