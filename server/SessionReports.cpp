/*
 * Routes the frames of one terminal session to their handlers and implements those for logins,
 * input alarms, settings and status reports. DispatchFrame runs on the session's receive loop and
 * drops most packet types until HandleLogin has set m_authorized. Settings go to the registry
 * entry of the session's slot, alarms wait in m_fixQueue for the fix writer, and listeners are
 * told through Events(), which may be null. A handler ends the session by setting m_stop, which
 * the receive loop checks before each frame and on each turn.
 */
#include "server/ClientDevice.h"

#include "protocol/Clock.h"
#include "protocol/Log.h"
#include "protocol/PacketTypes.h"
#include "protocol/Trace.h"
#include "server/ClientDeviceCollection.h"
#include "server/ServerEvents.h"
#include "server/ServerTiming.h"
#include "server/SessionDetail.h"
#include "server/SessionHost.h"
#include "server/TerminalCredentials.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

// Bytes as lower-case hex, for a log line.
std::string HexText(const uint8_t* bytes, size_t count) {
    // The high half of a byte comes first, so 0x3F gives "3f".
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0xF];
    }
    return text;
}

} // namespace

// ---- dispatch ----

void CClientDevice::DispatchFrame(int type, const uint8_t* payload, int length) {
    // Moved for every frame, even one ignored below. The login deadline is separate and stays put,
    // so a terminal that never logs in cannot hold its connection open with such frames.
    m_inactivityDeadline = MonotonicMs() + m_server->Timing().inactivityMs;
    Trace("Packet type 0x%X received", type);
    if (!m_authorized && !HandledBeforeLogin(type)) {
        // A stranger's reports reach no station and no window.
        Trace("Packet type 0x%X before the login, ignored\n", type);
        return;
    }
    switch (type) {
    case PACKET_ID_NOP:
        Trace("NOP received\n");
        break;
    case PACKET_ID_DISCONNECT:
        Trace("Connection terminated by remote host\n");
        // The receive loop drops the frames that follow in the same read, then cleans up.
        m_stop = true;
        break;
    case PACKET_ID_TEXT:
        Trace("Received txt:\n");
        // The precision bounds the read to the payload, which need not end in a zero byte.
        Trace("%.*s", length, reinterpret_cast<const char*>(payload));
        Trace("\n");
        break;
    case PACKET_ID_GPS_FIX_LZF:
    case PACKET_ID_GPS_FIX:
        // The type goes along because HandleFixes expands the payload only for the compressed one.
        HandleFixes(type, payload, length);
        break;
    case PACKET_ID_RELAYS:
        HandleRelays(payload, length);
        break;
    case PACKET_ID_IO_ALARM:
        HandleIoAlarm(payload, length);
        break;
    case PACKET_ID_AUTH:
        HandleLogin(payload, length);
        break;
    case PACKET_ID_CONFIG:
        HandleConfig(payload, length);
        break;
    case PACKET_ID_GPRS_CONFIG:
        HandleGprsConfig(payload, length);
        break;
    case PACKET_ID_FW_STATUS:
        HandleFwStatus(payload, length);
        break;
    case PACKET_ID_RS485_CONFIG:
        HandleRs485Config(payload, length);
        break;
    case PACKET_ID_GPRS_DATA:
        Trace("handleGprsDataPkt <<");
        if (m_server->Events() != nullptr) {
            m_server->Events()->OnRs485Data(m_index,
                                            std::vector<uint8_t>(payload, payload + length));
        }
        break;
    case PACKET_ID_ROM_FILE: {
        PacketRxState frame;
        frame.type = type;
        frame.length = static_cast<uint16_t>(length);
        // The cast lends the received bytes without copying them, since the frame state holds a
        // non-const pointer.
        frame.payload = const_cast<uint8_t*>(payload);
        frame.state = eRX_DONE;
        handleUpgradePacket(frame);
        break;
    }
    default:
        break;
    }
}

// A packet type newly added to DispatchFrame stays ignored before the login unless it is listed
// here too.
bool CClientDevice::HandledBeforeLogin(int type) {
    switch (type) {
    case PACKET_ID_NOP:
    case PACKET_ID_DISCONNECT:
    case PACKET_ID_AUTH:
    // Only traced before the login; their handlers say so.
    case PACKET_ID_GPS_FIX_LZF:
    case PACKET_ID_GPS_FIX:
    case PACKET_ID_IO_ALARM:
        return true;
    default:
        return false;
    }
}

void CClientDevice::TraceShort(const char* what, int length) {
    Trace("%s packet too short (%d bytes), ignored", what, length);
}

// Checks the credentials, fills in the session's identity, registers it and only then
// acknowledges. A record that is too short is ignored and does not count as a refused login.
void CClientDevice::HandleLogin(const uint8_t* payload, int length) {
    xAuthInfo_t auth = {};
    if (!ReadRecord(payload, static_cast<size_t>(length), auth)) {
        TraceShort("Login", length);
        return;
    }
    // The firmware version packs three numbers into one: 215 is shown as 2.1.5.
    Trace("Auth info:\nDevice type:\t%d\nFirmware ver:\t%d.%d.%d\nSerial num: %d\t\n", auth.devType,
          auth.fwVersion / 100, (auth.fwVersion % 100) / 10, auth.fwVersion % 10,
          static_cast<int>(auth.serial));
    // Tested before the credentials, so a session that is already logged in never reaches the
    // check or a second registration.
    if (m_authorized) {
        HandleRepeatedLogin(auth);
        return;
    }
    std::string passPhrase = PassPhraseOf(auth);
    const bool accepted = m_server->Credentials().Check(auth.serial, passPhrase);
    // The pass phrase has done its work: no copy of it stays behind.
    OPENSSL_cleanse(passPhrase.data(), passPhrase.size());
    OPENSSL_cleanse(auth.passPhrase, sizeof auth.passPhrase);
    if (!accepted) {
        Trace("Login refused for serial %06u\n", auth.serial);
        CountRefusedLogin();
        return;
    }
    static std::atomic<uint64_t> logins{0};
    // The pass phrase field was wiped above, so the record kept for the session no longer holds
    // it.
    m_auth = auth;
    m_serial = auth.serial;
    // The counter is shared by all sessions and atomic, as each runs on its own thread; every
    // accepted login gets a different number, starting at 1.
    m_loginSequence = ++logins;
    // Registered before the ACK: whatever the terminal or the operator
    // does once the terminal sees its ACK finds it logged in.
    CClientDeviceItem item;
    item.m_index = m_index;
    item.m_serial = auth.serial;
    item.m_devType = auth.devType;
    item.m_fwVersion = auth.fwVersion;
    m_server->Registry().AddItem(item);
    m_authorized = true;
    SendAck(ACK_CODE_AUTH);
    Trace("Client logged in!\n");
    Trace("%d device(s) connected to server\n", m_server->ConnectedCount());
    if (CServerEvents* events = m_server->Events()) {
        events->OnDeviceListChanged();
        events->OnLogin(m_index);
    }

    // The firmware status is asked for at once. With a pause of 1000 ms the configuration request
    // follows after about one second and the relay request after about two.
    GetFwStatus();
    // The configuration and relay requests follow a pause each; the receive
    // loop sends them when due and keeps serving frames meanwhile.
    m_handshakeStep = 1;
    m_handshakeDue = MonotonicMs() + m_server->Timing().loginPauseMs;
    if (m_sink != nullptr) {
        // Without a receive loop the requests go out at once.
        RunHandshakeStep(m_handshakeDue);
        // Each call does one step: the first asks for the configuration and moves to step 2, the
        // second asks for the relays and sets the step back to 0.
        RunHandshakeStep(m_handshakeDue);
    }
}

void CClientDevice::CountRefusedLogin() {
    // Guessing costs a new connection every few tries.
    if (++m_refusedLogins == kMaxRefusedLogins) {
        LogMessage("Device %d: %d logins refused; connection closed", m_index, kMaxRefusedLogins);
        // Wrong pass phrases and foreign serial numbers share this count, and a successful login
        // in between does not reset it.
        m_stop = true;
    }
}

// Only the serial number is compared. Other fields that differ from the first login are not taken
// over into m_auth or the registry.
void CClientDevice::HandleRepeatedLogin(const xAuthInfo_t& auth) {
    // A logged-in session keeps its identity: its fixes are filed under it.
    // Another serial number is refused, and counts as any refusal does.
    if (auth.serial != m_auth.serial) {
        Trace("Login refused: session already belongs to another terminal\n");
        CountRefusedLogin();
        return;
    }
    // The same terminal may have missed its ACK; it gets it again, without
    // another pass phrase check or announcement.
    SendAck(ACK_CODE_AUTH);
    // The login that reaches the limit has still been acknowledged; the connection closes after
    // it.
    if (++m_repeatedLogins == kMaxRepeatedLogins) {
        LogMessage("Device %d: %d repeated logins; connection closed", m_index, kMaxRepeatedLogins);
        m_stop = true;
    }
}

// Copies each whole record of the packet into an InputAlarm and queues them together. Unlike
// fixes, alarms are not acknowledged to the terminal.
void CClientDevice::HandleIoAlarm(const uint8_t* payload, int length) {
    if (!m_authorized) {
        Trace("IO Alarm packet received but not authorized yet!\n");
        return;
    }
    Trace("IO Alarm packet received");
    // A negative length counts as an empty packet; cast to size_t unchanged it would become a huge
    // one.
    length = std::max(length, 0);
    // Only whole records count: a payload of two and a half records gives 2 here, and the last
    // half is what is left over below.
    const size_t count = RecordCount<xIoAlarm_t>(static_cast<size_t>(length));
    std::vector<InputAlarm> alarms(count);
    // Taken once, so all alarms of a packet share one arrival time and differ by their record
    // index.
    const int64_t arrivalUs = NextAlarmArrival();
    for (size_t i = 0; i < count; ++i) {
        InputAlarm& stored = alarms[i];
        stored.serial = m_serial;
        stored.arrivalUs = arrivalUs;
        stored.record = static_cast<int>(i);
        xIoAlarm_t& alarm = stored.report;
        // Copied bytewise because the payload need not be aligned for the record.
        std::memcpy(&alarm, payload + i * sizeof alarm, sizeof alarm);
        char when[32] = "";
        if (const std::optional<int64_t> seconds = AlarmTimeSeconds(alarm)) {
            // Formatted as UTC. The text stays empty if the alarm yields no time or the conversion
            // fails.
            const auto time = static_cast<time_t>(*seconds);
            tm parts;
            if (gmtime_r(&time, &parts) != nullptr) {
                std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &parts);
            }
        }
        Trace("[%d] %s.%d, DigInp: 0x%X INP4: %.3d V supply: %d.%d V, INP2: %.3d, INP1: %.3d",
              static_cast<int>(i), when, static_cast<int>(alarm.timeOfWeekMs % 1000),
              alarm.digInputs, alarm.input4, alarm.supplyMv / 1000, alarm.supplyMv % 1000,
              alarm.input2, alarm.input1);
    }
    const size_t left = static_cast<size_t>(length) - count * sizeof(xIoAlarm_t);
    if (left > 0) {
        // The whole records are stored; what follows them only in the log.
        LogMessage("Device %d: input alarm packet of %d bytes holds %d byte(s) after its %d "
                   "alarm(s), not stored: %s",
                   m_index, length, static_cast<int>(left), static_cast<int>(count),
                   HexText(payload + count * sizeof(xIoAlarm_t), left).c_str());
    }
    // Reached even with no whole record; QueueAlarms returns at once on an empty list.
    QueueAlarms(alarms);
}

// Gives strictly rising times within the session. If the last packet got 5000 and the clock now
// reads 4990, the result is 5001.
int64_t CClientDevice::NextAlarmArrival() {
    const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Later than the packet before, so (serial, arrival, record) names one
    // alarm even if the clock steps back.
    m_lastAlarmArrivalUs = std::max(now, m_lastAlarmArrivalUs + 1);
    return m_lastAlarmArrivalUs;
}

// Blocks the session's own thread until there is room, so the receive loop reads no further frames
// meanwhile.
void CClientDevice::QueueAlarms(const std::vector<InputAlarm>& alarms) {
    if (alarms.empty()) {
        return;
    }
    const auto count = static_cast<unsigned>(alarms.size());
    // No acknowledgement holds them in the terminal: the session waits for
    // room rather than drop one, unless no store will ever take them.
    for (;;) {
        // Looked at on every turn, so a writer that goes away during the wait ends it.
        if (!m_server->FixWriterAvailable()) {
            LogMessage("Device %d: the fix store is unavailable; %u input alarm(s) not stored",
                       m_index, count);
            return;
        }
        // Tested before m_stop, so a session that is already stopping still hands over its alarms
        // if they fit.
        if (m_fixQueue.HasAlarmRoom(count)) {
            break;
        }
        if (m_stop) {
            return;
        }
        m_server->WakeFixWriter();
        // The writer is woken first because storing is what makes room. The wait is bounded so
        // that the stop and the writer's state are looked at again.
        m_fixQueue.WaitForAlarmRoom(count, m_stop, m_server->Timing().deadlineCheckMs);
    }
    // The packet goes in whole, after room for all of it was found; QueueFixes, in contrast, feeds
    // a large packet in parts.
    m_fixQueue.PushAlarms(alarms);
    m_server->WakeFixWriter();
}

// The relay state is passed to the listener and not kept in the registry.
void CClientDevice::HandleRelays(const uint8_t* payload, int length) {
    xRelays_t relays;
    if (!ReadRecord(payload, static_cast<size_t>(length), relays)) {
        TraceShort("Relays", length);
        return;
    }
    Trace("%s(): relays= 0x%X", "CClientDevice::handleRelaysPkt", relays.bits);
    if (m_server->Events() != nullptr) {
        m_server->Events()->OnRelays(m_index, m_serial, relays.bits);
    }
}

void CClientDevice::HandleConfig(const uint8_t* payload, int length) {
    xDevCfgMsg_t config;
    if (!ReadRecord(payload, static_cast<size_t>(length), config)) {
        TraceShort("Configuration", length);
        return;
    }
    {
        // The lock covers just this assignment. It is released before the registry and the
        // listener are called, so neither runs with m_mutex held.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_config = config;
    }
    CClientDeviceItem stored;
    const bool found = m_server->Registry().UpdateItem(m_index, [&](CClientDeviceItem& item) {
        item.SetConfig(config);
        // The updated item is copied out so that the log lines below are written after the
        // registry update has returned.
        stored = item;
    });
    if (found && SessionDetailLogged()) {
        LogMessage("gps decim= %d", stored.m_GpsFixDecimation);
        LogMessage("Dev. index= %d:  cfg: port= %d, gps decimation= %d", m_index, stored.m_tcpPort,
                   stored.m_GpsFixDecimation);
        LogMessage("fix_send interv= %d", stored.m_fixSendInterval);
    }
    if (m_server->Events() != nullptr) {
        // The listener is told whether the registry took the configuration, and then receives the
        // record itself in either case.
        m_server->Events()->OnConfigStored(m_index, found);
        m_server->Events()->OnTerminalConfig(m_index, config);
    }
}

void CClientDevice::HandleGprsConfig(const uint8_t* payload, int length) {
    // The size is cast to int so that a negative length compares as too short instead of turning
    // into a large unsigned value.
    if (length < static_cast<int>(sizeof(xGprsCfgMsg_t))) {
        TraceShort("GPRS settings", length);
        return;
    }
    const bool found = m_server->Registry().UpdateItem(m_index, [&](CClientDeviceItem& item) {
        // The item gets the payload with its full length, including any bytes beyond
        // xGprsCfgMsg_t.
        item.SetGprsConfig(payload, static_cast<size_t>(length));
    });
    if (m_server->Events() != nullptr) {
        m_server->Events()->OnConfigStored(m_index, found);
    }
}

void CClientDevice::HandleRs485Config(const uint8_t* payload, int length) {
    xRs485Cfg_t settings;
    if (!ReadRecord(payload, static_cast<size_t>(length), settings)) {
        TraceShort("RS485 settings", length);
        return;
    }
    // The registry entry is the only place this handler stores the settings; the listener learns
    // just whether that worked.
    const bool found = m_server->Registry().UpdateItem(
        m_index, [&](CClientDeviceItem& item) { item.SetRs485Config(&settings); });
    if (m_server->Events() != nullptr) {
        m_server->Events()->OnConfigStored(m_index, found);
    }
}

// Reports the status twice over: first the whole record in one event, then one event for each of
// the two banks.
void CClientDevice::HandleFwStatus(const uint8_t* payload, int length) {
    xFwStatus_t status;
    if (!ReadRecord(payload, static_cast<size_t>(length), status)) {
        TraceShort("Firmware status", length);
        return;
    }
    if (m_server->Events() != nullptr) {
        m_server->Events()->OnFwStatus(m_index, status);
    }
    for (int bank = 0; bank < 2; ++bank) {
        const xFwBank_t& info = status.bank[bank];
        Trace("ver: %d, crc: 0x%X, timestamp: %d", static_cast<int>(info.version), info.crc,
              static_cast<int>(info.buildTime));
        if (m_server->Events() != nullptr) {
            // The running bank goes with both events, so the listener can tell from either one
            // whether that bank is the active one.
            m_server->Events()->OnBankStatus(m_index, bank, info.version, info.buildTime,
                                             static_cast<int>(status.runningBank));
        }
    }
}
