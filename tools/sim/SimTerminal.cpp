/*
 * Plays one terminal against the station over a non-blocking TCP socket: it connects, logs in,
 * sends fixes, alarms and keep-alives, and answers requests from a device state held in memory.
 * Start opens the socket, OnEvents reacts to the socket and OnTimer to the clock, all moving one
 * state machine. Send only queues packets in m_out, and Flush writes them out; received bytes pass
 * through m_reader to HandleFrame. Fix packets wait in m_pending for their acknowledgement.
 * Failing before the login is acknowledged is final, while a connection lost later leads to a
 * pause and a new login.
 */
#include "tools/sim/SimTerminal.h"

#include "protocol/Crc16.h"
#include "protocol/PacketTypes.h"

#include <lzf.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

namespace {

constexpr int64_t kMicros = 1000000;
constexpr size_t kOutputLimit = 256 * 1024; // stop producing fixes above this backlog
// Repeats of a request for the same page; the fourth timeout in a row ends the download.
constexpr int kPageRetries = 3;
constexpr int64_t kFloodSettleMicros = 3 * kMicros; // longest wait for the login requests
constexpr uint32_t kFactoryBuildTime = 1700000000;
constexpr uint32_t kGpsEpoch = 315964800;
constexpr uint32_t kSecondsPerWeek = 604800;

int64_t Micros(double seconds) {
    return static_cast<int64_t>(std::llround(seconds * kMicros));
}

// The settings a terminal leaves the factory with.
xDevCfgMsg_t FactoryConfig(const CSimOptions& options) {
    xDevCfgMsg_t msg{};
    msg.reserved = 1;
    xDevCfg_t& cfg = msg.cfg;
    cfg.tcpPort = options.port;
    // Whole seconds, at least 1: a rate of 0.2 gives 5, while a rate of 4 gives 0.25, which rounds
    // to 0 and is raised to 1.
    cfg.fixSendInterval = static_cast<uint32_t>(std::max(1.0, std::round(1 / options.rate)));
    cfg.cfg8 = 240;
    cfg.minFixesPerPacket = static_cast<uint16_t>(options.fixesPerPacket);
    cfg.gpsFixDecimation = 1;
    SetTextField(cfg.serverName, options.host);
    // Rounded up and capped to fit the 16-bit field, so half a second becomes 1 and not 0.
    cfg.keepAlivePeriod =
        static_cast<uint16_t>(std::min(65535.0, std::ceil(options.keepAliveSeconds)));
    SetTextField(cfg.passPhrase, options.passPhrase.substr(0, sizeof cfg.passPhrase - 1));
    cfg.samplingPeriod = 60;
    cfg.cfg80 = 300;
    cfg.an1LowMv = 1000;
    cfg.an1HighMv = 11000;
    cfg.an2LowMv = 500;
    cfg.an2HighMv = 4500;
    cfg.digAlarmMask = 0x3;
    cfg.digEnableMask = 0xF;
    cfg.rs485Baud = 9600;
    cfg.rs485Format[0] = 8;
    cfg.rs485Format[1] = 1;
    cfg.rs485Format[2] = 'N';
    return msg;
}

} // namespace

// The route and the random generator are built from the serial, so the terminals of a crowd differ
// while a given serial starts from the same values in each run. m_firmwareVersion is held apart
// from the options because RewriteFlash changes it and the next login must report the new one.
CSimTerminal::CSimTerminal(const CSimOptions& options, const CSimAddress& address, uint32_t serial,
                           int64_t runStart, CSimStats& stats, CSimReport report)
    : m_options(options), m_address(address), m_serial(serial), m_name(FormatSerial(serial)),
      m_runStart(runStart), m_stats(stats), m_report(std::move(report)),
      m_firmwareVersion(options.firmwareVersion), m_route(serial), m_random(serial ^ 0x5EED) {
    m_device.config = FactoryConfig(options);
    // Six profiles, matching the index range 0 to 5 that HandleFrame accepts; only the first has
    // an access point and a DNS server.
    for (int i = 0; i < 6; ++i) {
        xGprsCfg_t& g = m_device.gprs[static_cast<size_t>(i)];
        g.pin = 1234;
        g.puk = static_cast<uint16_t>(10000 + i);
        SetTextField(g.apn, i == 0 ? "internet" : "");
        SetTextField(g.dns, i == 0 ? "8.8.8.8" : "");
        SetTextField(g.balanceCode, "*100#");
        g.index140 = static_cast<int16_t>(i);
        g.index142 = static_cast<int16_t>(i);
    }
    m_device.rs485 = {9600, 8, 1, 'N', 0};
    // runningBank must stay 0 or 1, because the spare bank is found as 1 - runningBank.
    xFwBank_t& running = m_device.firmware.bank[0];
    running.version = m_firmwareVersion;
    running.buildTime = kFactoryBuildTime;
    running.crc = serial & 0xFFFF;
    m_device.firmware.runningBank = 0;
}

CSimTerminal::~CSimTerminal() {
    Drop();
}

void CSimTerminal::Report(const std::string& text) {
    if (m_report) {
        m_report(m_name + ": " + text);
    }
}

void CSimTerminal::Start(int64_t now) {
    m_stats.Update([](CSimCounts& c) { ++c.terminals; });
    Connect(now);
}

// Leftovers of an earlier connection must go first: a half-sent packet or partial frame would
// garble the new stream, and an old m_pending entry would be matched with the wrong
// acknowledgement. Fixes lost this way are not sent again. m_deadline covers the connection and
// the login together, as Connected does not renew it.
void CSimTerminal::Connect(int64_t now) {
    m_out.clear();
    m_reader.Reset();
    m_pending.clear();
    m_deadline = now + Micros(m_options.loginTimeoutSeconds);
    m_fd = ::socket(m_address.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        Fail(std::string("no socket: ") + std::strerror(errno));
        return;
    }
    // Without this, small packets could be held back to be merged with later ones, which would
    // distort the measured latency.
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A non-blocking connect may succeed at once; with EINPROGRESS the result arrives later in
    // OnEvents.
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&m_address.address), m_address.length) ==
        0) {
        Connected(now);
    } else if (errno == EINPROGRESS) {
        m_state = EState::Connecting;
    } else {
        Fail(std::string("connection failed: ") + std::strerror(errno));
    }
}

// The login is the first packet on a connection. auth starts zeroed, so a short pass phrase is
// padded with zeros and a long one is cut at the field's size.
void CSimTerminal::Connected(int64_t now) {
    m_state = EState::LoggingIn;
    xAuthInfo_t auth{};
    auth.serial = m_serial;
    auth.devType = m_options.deviceType;
    auth.fwVersion = m_firmwareVersion;
    std::memcpy(auth.passPhrase, m_options.passPhrase.data(),
                std::min(m_options.passPhrase.size(), sizeof auth.passPhrase));
    Send(PACKET_ID_AUTH, &auth, sizeof auth);
    Flush(now);
}

// Can be called repeatedly: m_counted makes sure that each login is taken off the online count
// once. The -1 in m_fd tells Receive, Flush and the poll loop that the connection is gone. The
// state is left to the caller.
void CSimTerminal::Drop() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_counted) {
        m_counted = false;
        m_stats.Update([](CSimCounts& c) { --c.online; });
    }
}

// Final: OnTimer does nothing in the Failed state and Done reports true. Callers build the reason
// before Drop runs, so close cannot disturb the errno it quotes.
void CSimTerminal::Fail(const std::string& reason) {
    Drop();
    m_state = EState::Failed;
    m_stats.Update([](CSimCounts& c) { ++c.failed; });
    Report(reason);
}

// Reuses m_deadline as the time of the next Connect, which OnTimer makes. The device state and any
// download in progress are kept.
void CSimTerminal::Lost(const std::string& reason, int64_t now) {
    Drop();
    m_state = EState::Paused;
    m_deadline = now + Micros(m_options.reconnectSeconds);
    if (!reason.empty()) {
        Report(reason);
    }
}

// POLLOUT is asked for only while output is queued. An idle socket is nearly always writable, so
// asking without need would make poll return at once and the loop spin. A result of 0 keeps the
// terminal out of the poll set.
short CSimTerminal::PollEvents() const {
    switch (m_state) {
    case EState::Connecting:
        return POLLOUT;
    case EState::LoggingIn:
    case EState::Running:
        return static_cast<short>(POLLIN | (m_out.empty() ? 0 : POLLOUT));
    default:
        return 0;
    }
}

void CSimTerminal::Write(const void* data, size_t count) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_out.insert(m_out.end(), bytes, bytes + count);
}

// WritePacket gets this object as its output and so appends to m_out through Write; nothing
// reaches the socket until Flush.
void CSimTerminal::Send(int type, const void* payload, int length) {
    WritePacket(type, payload, length, *this);
}

// Sends as much as the socket takes. The rest stays in m_out, and PollEvents then asks for POLLOUT
// to continue. A real error ends the connection, so after this call the terminal may be Paused or
// Failed with m_fd at -1.
void CSimTerminal::Flush(int64_t now) {
    size_t sent = 0;
    while (sent < m_out.size() && m_fd >= 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error code; otherwise SIGPIPE
        // could end the whole process with all its terminals.
        const ssize_t n = ::send(m_fd, m_out.data() + sent, m_out.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            break;
        } else {
            m_out.erase(m_out.begin(), m_out.begin() + static_cast<long>(sent));
            const std::string reason =
                std::string("connection lost while sending: ") + std::strerror(errno);
            if (m_state == EState::LoggingIn) {
                Fail(reason);
            } else {
                Lost(reason + "; logging in again", now);
            }
            return;
        }
    }
    m_out.erase(m_out.begin(), m_out.begin() + static_cast<long>(sent));
    if (sent > 0) {
        m_lastSentAt = now;
    }
}

void CSimTerminal::OnEvents(short revents, int64_t now) {
    if (m_state == EState::Connecting) {
        if ((revents & (POLLOUT | POLLERR | POLLHUP)) == 0) {
            return;
        }
        // POLLOUT is reported for a failed connect too, so only SO_ERROR tells success from
        // failure.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            Fail(error == ECONNREFUSED ? "connection refused"
                                       : std::string("connection failed: ") + std::strerror(error));
            return;
        }
        Connected(now);
        return;
    }
    // Errors and hang-ups also go to Receive, where recv yields the reason.
    if (revents & (POLLIN | POLLERR | POLLHUP)) {
        Receive(now);
    }
    // Receive may have closed the socket or emptied m_out since poll returned, so both are checked
    // again.
    if (m_fd >= 0 && (revents & POLLOUT) && !m_out.empty()) {
        Flush(now);
    }
}

void CSimTerminal::Receive(int64_t now) {
    uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const std::string reason =
                n == 0 ? "connection closed by the station"
                       : std::string("connection lost: ") + std::strerror(errno);
            if (m_state == EState::LoggingIn) {
                Fail(reason + " before the login was acknowledged");
            } else {
                Lost(reason + "; logging in again", now);
            }
            return;
        }
        m_reader.Feed(chunk, static_cast<size_t>(n),
                      [this, now](int type, const uint8_t* payload, int length) {
                          // Frames behind one that ended the connection are dropped.
                          if (m_fd >= 0) {
                              HandleFrame(type, payload, length, now);
                          }
                      });
        // A reboot request or a flash rewrite closes the socket inside HandleFrame, and there is
        // nothing left to read from.
        if (m_fd < 0) {
            return;
        }
        // A short read most likely drained the socket, which saves one more recv. With 5000 bytes
        // waiting, the reads give 4096 and 904 and the loop ends. Bytes that arrive later make
        // poll report the socket again.
        if (static_cast<size_t>(n) < sizeof chunk) {
            return;
        }
    }
}

// Counts the packet before looking at its content, so malformed ones are counted as well. A record
// that ReadRecord refuses gets no answer. The cases only queue their answers, and the single Flush
// at the end sends them.
void CSimTerminal::HandleFrame(int type, const uint8_t* payload, int length, int64_t now) {
    m_stats.Update([type](CSimCounts& c) { ++c.stationPackets[type]; });
    const size_t size = static_cast<size_t>(length);
    switch (type) {
    case PACKET_ID_ACK:
        HandleAck(payload, length, now);
        break;
    case PACKET_ID_FW_STATUS:
        Send(PACKET_ID_FW_STATUS, &m_device.firmware, sizeof m_device.firmware);
        break;
    case PACKET_ID_CONFIG: {
        xDevCfgMsg_t msg;
        if (!ReadRecord(payload, size, msg)) {
            break;
        }
        if (msg.request == CONFIG_WRITE) {
            // The new settings are stored and reported back, but OnTimer goes on taking its
            // intervals from m_options.
            m_device.config.cfg = msg.cfg;
            m_stats.Update([](CSimCounts& c) { ++c.configWrites; });
        }
        // A read and a write get the same answer, the settings now in force, marked as a read.
        xDevCfgMsg_t answer = m_device.config;
        answer.request = CONFIG_READ;
        Send(PACKET_ID_CONFIG, &answer, sizeof answer);
        break;
    }
    case PACKET_ID_GPRS_CONFIG: {
        xGprsCfgMsg_t msg;
        // The index selects one of the six stored profiles, so anything outside 0 to 5 must be
        // turned away before the array access.
        if (!ReadRecord(payload, size, msg) || msg.index < 0 || msg.index > 5) {
            break;
        }
        xGprsCfgMsg_t answer{};
        answer.cfg = m_device.gprs[static_cast<size_t>(msg.index)];
        answer.request = 0;
        answer.index = msg.index;
        Send(PACKET_ID_GPRS_CONFIG, &answer, sizeof answer);
        break;
    }
    case PACKET_ID_RS485_CONFIG: {
        xRs485Cfg_t msg;
        if (!ReadRecord(payload, size, msg)) {
            break;
        }
        // The port settings are held both here and in the device configuration; copying them lets
        // a later configuration read show the new values. The stored request is set to read
        // because this record itself is sent as the answer.
        if (msg.request == RS485_WRITE) {
            m_device.rs485 = msg;
            m_device.rs485.request = RS485_READ;
            m_device.config.cfg.rs485Baud = msg.baudRate;
            m_device.config.cfg.rs485Format[0] = msg.dataBits;
            m_device.config.cfg.rs485Format[1] = msg.stopBits;
            m_device.config.cfg.rs485Format[2] = static_cast<uint8_t>(msg.parity);
        }
        Send(PACKET_ID_RS485_CONFIG, &m_device.rs485, sizeof m_device.rs485);
        break;
    }
    case PACKET_ID_RELAYS: {
        xRelays_t msg;
        if (!ReadRecord(payload, size, msg)) {
            break;
        }
        // Four relays, one bit each: 0x15 is stored as 0x5.
        if (msg.request == RELAYS_SET) {
            m_device.relays = msg.bits & 0xF;
        } else {
            m_floodReady = true; // the last of the requests that follow a login
        }
        const xRelays_t answer{0, m_device.relays};
        Send(PACKET_ID_RELAYS, &answer, sizeof answer);
        break;
    }
    case PACKET_ID_ROM_FILE:
        HandleRomFile(payload, length, now);
        break;
    case PACKET_ID_REBOOT:
        m_stats.Update([](CSimCounts& c) { ++c.reboots; });
        Lost("rebooting on the station's request", now);
        // Lost has closed the socket, so the Flush below is skipped.
        return;
    case PACKET_ID_GPRS_DATA:
        // The RS485 port has a loopback plug: what goes out comes back.
        m_stats.Update([](CSimCounts& c) { ++c.rs485Echoes; });
        Send(PACKET_ID_GPRS_DATA, payload, length);
        break;
    default: // anything unknown: nothing to answer
        break;
    }
    Flush(now);
}

// Only a code is read from an acknowledgement, with nothing to say which packet it belongs to. Fix
// packets are therefore matched oldest first, which relies on the station acknowledging them in
// order. A code that does not fit the current state is ignored.
void CSimTerminal::HandleAck(const uint8_t* payload, int length, int64_t now) {
    uint32_t code = 0;
    if (!ReadRecord(payload, static_cast<size_t>(length), code)) {
        return;
    }
    if (code == ACK_CODE_AUTH && m_state == EState::LoggingIn) {
        m_state = EState::Running;
        m_loginAt = now;
        m_counted = true;
        // logins counts each login, loggedIn each terminal once: one terminal that reconnects
        // twice gives 3 and 1.
        const bool first = !m_everLoggedIn;
        m_everLoggedIn = true;
        m_stats.Update([first](CSimCounts& c) {
            ++c.logins;
            ++c.online;
            c.loggedIn += first ? 1 : 0;
        });
        Report("logged in");
        const int64_t period = Micros(1 / m_options.rate);
        // Spread the first reports so a crowd of terminals does not send in step.
        m_nextFixAt = now + static_cast<int64_t>(m_random.Uniform(0, static_cast<double>(period)));
        // The first alarm falls between half and one and a half intervals, so 60 s gives 30 to 90
        // s. OnTimer ignores this time when alarmSeconds is 0.
        m_nextAlarmAt = now + Micros(m_options.alarmSeconds * m_random.Uniform(0.5, 1.5));
        m_floodReady = false;
        if (m_options.pressInput > 0) {
            // Inputs are numbered from 1, so input 3 sets bit 2, value 0x4. The alarm goes out
            // after each login.
            m_digInputs = static_cast<uint16_t>(m_digInputs | 1u << (m_options.pressInput - 1));
            SendAlarm();
        }
        if (m_options.flood) {
            SendFixes(now);
        }
        return;
    }
    if (code == ACK_CODE_FIX && !m_pending.empty()) {
        const CPending pending = m_pending.front();
        m_pending.pop_front();
        m_stats.AddLatency(now - pending.sentAt);
        m_stats.Update([&pending](CSimCounts& c) {
            ++c.fixPacketsAcked;
            c.fixesAcked += pending.fixes;
        });
        // In a flood the acknowledgement itself triggers the next packet, so the station's
        // response time sets the pace.
        if (m_options.flood) {
            SendFixes(now);
        }
    }
}

// Builds and sends one fix packet if the state allows it. With too much output waiting the packet
// is skipped, not postponed, because OnTimer has already moved m_nextFixAt on.
void CSimTerminal::SendFixes(int64_t now) {
    if (m_state != EState::Running || m_out.size() > kOutputLimit) {
        return;
    }
    if (m_options.flood) {
        // A flood keeps at most one packet unacknowledged.
        if (!m_pending.empty() || FloodFinished(now)) {
            return;
        }
        // Fixes wait until the station has asked for the relays, or for 3 s after the login if it
        // does not.
        if (!m_floodReady && now - m_loginAt < kFloodSettleMicros) {
            return; // OnTimer tries again
        }
        // Not reset by a reconnect, so floodCount applies to the whole run, and a packet lost with
        // its connection still counts.
        ++m_floodSent;
    }
    // Fix times end at the present, one second apart, and never repeat.
    const int count = m_options.fixesPerPacket;
    const uint32_t wall = static_cast<uint32_t>(std::time(nullptr));
    std::vector<xGpsFix_t> fixes(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // With 3 fixes at second 1000 the times are 998, 999 and 1000. A further packet at 1001
        // would start at 999, so it is moved to 1001, 1002 and 1003; frequent packets can thus run
        // ahead of the clock.
        uint32_t t = wall - static_cast<uint32_t>(count - 1 - i);
        t = std::max(t, m_lastFixTime + 1);
        m_lastFixTime = t;
        fixes[static_cast<size_t>(i)] = m_route.NextFix(t);
    }
    const unsigned plainSize = static_cast<unsigned>(fixes.size() * sizeof(xGpsFix_t));
    bool compressed = false;
    // Spreads compressed packets evenly: a ratio of 0.25 brings the credit to 1 once in four
    // packets. lzf_compress returns 0 when the result does not fit, and the fixes then go out
    // plain.
    m_lzfCredit += m_options.lzfRatio;
    if (m_lzfCredit >= 1) {
        m_lzfCredit -= 1;
        uint8_t packed[kMaxPayload];
        const unsigned size = lzf_compress(fixes.data(), plainSize, packed, sizeof packed);
        if (size > 0) {
            Send(PACKET_ID_GPS_FIX_LZF, packed, static_cast<int>(size));
            compressed = true;
        }
    }
    if (!compressed) {
        Send(PACKET_ID_GPS_FIX, fixes.data(), static_cast<int>(plainSize));
    }
    // Timed when queued, so the measured latency includes any wait in m_out.
    m_pending.push_back({now, count});
    m_stats.Update([count, compressed](CSimCounts& c) {
        ++c.fixPackets;
        c.fixes += count;
        c.lzfPackets += compressed ? 1 : 0;
    });
    if (m_options.alarmEvery > 0 && ++m_packetsSinceAlarm >= m_options.alarmEvery) {
        m_packetsSinceAlarm = 0;
        ToggleInput();
    }
    Flush(now);
}

// Only queues the alarm; the callers' paths end in a Flush.
void CSimTerminal::SendAlarm() {
    const uint32_t wall = static_cast<uint32_t>(std::time(nullptr));
    const uint32_t gps = wall - kGpsEpoch;
    xIoAlarm_t alarm{};
    // Unix second 1700000000 gives 1384035200 s of GPS time here, which is week 2288 and 252800 s,
    // sent as 252800000 ms.
    alarm.gpsWeek = static_cast<uint16_t>(gps / kSecondsPerWeek);
    alarm.timeOfWeekMs = (gps % kSecondsPerWeek) * 1000;
    alarm.digInputs = m_digInputs;
    alarm.input4 = static_cast<uint16_t>(m_random.Uniform(0, 1000));
    alarm.supplyMv = static_cast<uint16_t>(m_random.Uniform(11800, 14200));
    alarm.input2 = static_cast<uint16_t>(m_random.Uniform(0, 1000));
    alarm.input1 = static_cast<uint8_t>(m_random.Uniform(0, 255));
    Send(PACKET_ID_IO_ALARM, &alarm, sizeof alarm);
    m_stats.Update([](CSimCounts& c) { ++c.alarms; });
}

// Flips one of the four lowest input bits: 0x5 with bit 1 chosen becomes 0x7.
void CSimTerminal::ToggleInput() {
    m_digInputs = static_cast<uint16_t>(m_digInputs ^ 1u << (m_random.Next() % 4));
    SendAlarm();
}

// With both limits set, the one reached first ends the flood; with neither set it has no end. The
// time limit counts from the start of the run, not from the login.
bool CSimTerminal::FloodFinished(int64_t now) const {
    return (m_options.floodCount > 0 && m_floodSent >= m_options.floodCount) ||
           (m_options.floodSeconds > 0 && now - m_runStart >= Micros(m_options.floodSeconds));
}

bool CSimTerminal::Done(int64_t now) const {
    // A failed terminal counts as done, so it cannot hold up the end of the run.
    if (m_state == EState::Failed) {
        return true;
    }
    // Only a flood with an end is ever done; a terminal that is
    // reconnecting still has packets to send.
    const bool bounded = m_options.floodCount > 0 || m_options.floodSeconds > 0;
    return m_options.flood && bounded && m_state == EState::Running && m_pending.empty() &&
           m_out.empty() && FloodFinished(now);
}

// Called on each pass of the runner's loop, so a timer fires on the first pass after it falls due.
// Only a Running terminal gets beyond the switch.
void CSimTerminal::OnTimer(int64_t now) {
    switch (m_state) {
    case EState::Connecting:
    case EState::LoggingIn:
        if (now >= m_deadline) {
            char reason[120];
            std::snprintf(reason, sizeof reason, "%s within %.1f s",
                          m_state == EState::Connecting ? "no connection"
                                                        : "login not acknowledged",
                          m_options.loginTimeoutSeconds);
            Fail(reason);
        }
        return;
    case EState::Paused:
        if (now >= m_deadline) {
            Connect(now);
        }
        return;
    case EState::Running:
        break;
    default:
        return;
    }
    if (m_options.flood) {
        // Only a flood enforces this timeout, since a missing acknowledgement would stall it for
        // good; timed sending goes on without one.
        if (!m_pending.empty() &&
            now - m_pending.front().sentAt > Micros(m_options.ackTimeoutSeconds)) {
            char reason[120];
            std::snprintf(reason, sizeof reason, "fix packet not acknowledged within %.1f s",
                          m_options.ackTimeoutSeconds);
            Fail(reason);
            return;
        }
        if (m_pending.empty()) {
            SendFixes(now);
        }
    } else if (now >= m_nextFixAt) {
        const int64_t period = Micros(1 / m_options.rate);
        // Counting from the previous due time avoids drift, and max limits catching up. With a 1 s
        // period, due at 10 s but called at 13.2 s, the next is due at 13.2 s and the one after at
        // 14.2 s, instead of a burst for every missed second.
        m_nextFixAt = std::max(m_nextFixAt + period, now);
        SendFixes(now);
    }
    if (m_options.alarmSeconds > 0 && now >= m_nextAlarmAt) {
        m_nextAlarmAt = now + Micros(m_options.alarmSeconds);
        ToggleInput();
    }
    // A download outlives a reconnect: after the new login its overdue page is simply requested
    // again, at the cost of one retry.
    if (m_download.active && now >= m_download.pageDeadline) {
        if (++m_download.retries > kPageRetries) {
            m_download.active = false;
            Report("firmware download stalled at page " + std::to_string(m_download.nextPage));
        } else {
            RequestPage(now);
        }
    }
    // Flush sets m_lastSentAt, so other traffic puts the keep-alive off.
    if (now - m_lastSentAt >= Micros(m_options.keepAliveSeconds)) {
        const uint8_t nothing = 0;
        Send(PACKET_ID_NOP, &nothing, 1);
        m_stats.Update([](CSimCounts& c) { ++c.keepAlives; });
    }
    if (!m_out.empty()) {
        Flush(now);
    }
}

// Takes the page count from m_download, so it must run before that is reset. The version sent is
// the one running, not the one offered.
void CSimTerminal::SendRomCommand(uint16_t command, uint16_t page) {
    xRomFilePkt_t packet{};
    packet.hdr.command = command;
    packet.hdr.version = m_firmwareVersion;
    packet.hdr.pageCount = m_download.pageCount;
    packet.hdr.pageNum = page;
    Send(PACKET_ID_ROM_FILE, &packet, sizeof packet);
}

// Leaves retries alone, so repeated requests for one page add up; only the page's arrival sets the
// count back.
void CSimTerminal::RequestPage(int64_t now) {
    SendRomCommand(ROM_CMD_REQUEST_PAGE, static_cast<uint16_t>(m_download.nextPage));
    m_download.pageDeadline = now + Micros(m_options.pageTimeoutSeconds);
}

void CSimTerminal::HandleRomFile(const uint8_t* payload, int length, int64_t now) {
    const size_t size = static_cast<size_t>(length);
    xRomFileHdr_t hdr;
    if (!ReadRecord(payload, size, hdr)) {
        return;
    }
    switch (hdr.command) {
    case ROM_CMD_START: {
        // Build time at offset 8 and image CRC at offset 12 of the packet.
        if (size < 14) {
            return;
        }
        // A new offer replaces any earlier download, finished or not. The image gets its full size
        // up front so that pages can be copied straight into place.
        m_download = CSimDownload{};
        m_download.active = true;
        m_download.version = hdr.version;
        m_download.pageCount = hdr.pageCount;
        std::memcpy(&m_download.buildTime, payload + 8, 4);
        std::memcpy(&m_download.crc, payload + 12, 2);
        m_download.image.assign(size_t{hdr.pageCount} * kFirmwarePageSize, 0);
        Report("firmware " + FormatVersion(hdr.version) + " offered, " +
               std::to_string(hdr.pageCount) + " pages");
        // Without pages no data packet would ever arrive to finish the download.
        if (m_download.pageCount == 0) {
            FinishDownload();
        } else {
            RequestPage(now);
        }
        return;
    }
    case ROM_CMD_PAGE_DATA: {
        xRomFilePkt_t packet;
        // Only the page asked for is taken; a repeat or a retry of another
        // page carries nothing this terminal is waiting for.
        if (!m_download.active || !ReadRecord(payload, size, packet) ||
            packet.hdr.pageNum != m_download.nextPage) {
            return;
        }
        // Stays inside the image: the page equals nextPage, which is below pageCount while a
        // download is active.
        std::memcpy(m_download.image.data() + size_t{packet.hdr.pageNum} * kFirmwarePageSize,
                    packet.data, kFirmwarePageSize);
        ++m_download.nextPage;
        m_download.retries = 0;
        if (m_download.nextPage >= m_download.pageCount) {
            FinishDownload();
        } else {
            RequestPage(now);
        }
        return;
    }
    case ROM_CMD_REWRITE_FLASH:
        RewriteFlash(payload, length, now);
        return;
    default:
        return;
    }
}

// Checks the whole image against the CRC from the offer. A match fills the spare bank but does not
// switch to it; that takes a separate rewrite command. Clearing active first stops the page
// timeout and makes late pages be ignored.
void CSimTerminal::FinishDownload() {
    m_download.active = false;
    const uint16_t crc =
        Crc16(0xFFFF, m_download.image.data(), static_cast<int>(m_download.image.size()));
    m_download.complete = crc == m_download.crc;
    if (m_download.complete) {
        // The image lands in the bank that is not running.
        xFwBank_t& spare = m_device.firmware.bank[1 - m_device.firmware.runningBank];
        spare.version = m_download.version;
        spare.buildTime = m_download.buildTime;
        spare.crc = m_download.crc;
        SendRomCommand(ROM_CMD_IMAGE_COMPLETE, 0);
        m_stats.Update([](CSimCounts& c) { ++c.imagesComplete; });
        Report("firmware image complete");
    } else {
        SendRomCommand(ROM_CMD_IMAGE_CRC_FAILURE, 0);
        m_stats.Update([](CSimCounts& c) { ++c.imageCrcFailures; });
        char text[80];
        std::snprintf(text, sizeof text, "firmware image CRC failure: 0x%04X, expected 0x%04X", crc,
                      m_download.crc);
        Report(text);
    }
    // Later steps need only the version and CRC, so the image's memory is given back, which
    // matters with many terminals.
    m_download.image.clear();
    m_download.image.shrink_to_fit();
}

// Switches to the downloaded image if the command's CRC, at offset 12, matches it. A refusal
// leaves m_download as it was, so a later command with the right CRC can still succeed.
void CSimTerminal::RewriteFlash(const uint8_t* payload, int length, int64_t now) {
    uint16_t crc = 0;
    if (length < 14 || !m_download.complete) {
        SendRomCommand(ROM_CMD_REWRITE_FAILED, 0);
        Report("flash rewrite refused: no complete image");
        return;
    }
    std::memcpy(&crc, payload + 12, 2);
    if (crc != m_download.crc) {
        SendRomCommand(ROM_CMD_REWRITE_FAILED, 0);
        Report("flash rewrite refused: the image CRC differs");
        return;
    }
    m_device.firmware.runningBank = 1 - m_device.firmware.runningBank;
    m_firmwareVersion = m_download.version;
    // The version is copied out first. After the reset, another rewrite is refused until a new
    // image has been downloaded.
    m_download = CSimDownload{};
    m_stats.Update([](CSimCounts& c) { ++c.flashRewrites; });
    // Whatever is queued has to leave now, because Lost closes the socket and Connect empties
    // m_out.
    Flush(now);
    Lost("flash rewritten, restarting with firmware " + FormatVersion(m_firmwareVersion), now);
}
