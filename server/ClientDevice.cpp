#include "server/ClientDevice.h"

#include "protocol/PacketTypes.h"
#include "protocol/Trace.h"
#include "server/ClientDeviceCollection.h"
#include "server/MtServer.h"
#include "server/ServerEvents.h"
#include "server/TerminalCredentials.h"

#include <lzf.h>
#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Collects a frame so it leaves in one send, then writes it to a
// non-blocking descriptor, waiting up to a limit for the terminal to take it.
class CFdFrameSink : public CByteSink {
public:
    void Write(const void* data, size_t count) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        if (m_used + count <= sizeof m_frame) {
            std::memcpy(m_frame + m_used, bytes, count);
            m_used += count;
        }
    }

    bool Flush(int fd, int timeoutMs) {
        size_t sent = 0;
        const int64_t deadline = NowMs() + timeoutMs;
        while (sent < m_used) {
            const ssize_t n =
                ::send(fd, m_frame + sent, m_used - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                const int64_t left = deadline - NowMs();
                pollfd pfd = {fd, POLLOUT, 0};
                if (left > 0 && ::poll(&pfd, 1, static_cast<int>(left)) >= 0) {
                    continue;
                }
            }
            return false;
        }
        return true;
    }

private:
    uint8_t m_frame[kMaxPayload + kFrameOverhead + 64];
    size_t m_used = 0;
};

// Sessions yield the processor to the window: when many terminals log in
// at once their pass phrase checks would otherwise keep the GUI thread off
// both cores for a noticeable time. Their own latency does not suffer on a
// machine that is not saturated.
void LowerSessionPriority() {
    constexpr int kSessionNice = 5;
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kSessionNice);
}

// Most fixes one packet can carry, plain or expanded.
constexpr int kMaxFixesPerPacket = kRxBufferSize / static_cast<int>(sizeof(xGpsFix_t));
// How often a session whose fixes wait for the store to open looks again.
constexpr int kStoreOpenPollMs = 50;

} // namespace

CClientThread::~CClientThread() {
    Wait();
}

bool CClientThread::Run() {
    if (m_thread.joinable()) {
        return false;
    }
    try {
        m_thread = std::thread([this] {
            LowerSessionPriority();
            m_device->Run();
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CClientThread::Wait() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

CClientDevice::CClientDevice() {
    m_firmware.m_progress = -1; // no transfer until an image is offered
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CClientDevice::~CClientDevice() {
    RequestStop();
    m_thread.reset(); // waits for the receive loop
    if (m_socket >= 0) {
        ::close(m_socket);
    }
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

void CClientDevice::AttachSocket(int fd) {
    m_socket = fd;
}

void CClientDevice::Start(CMtServer* server) {
    m_server = server;
    m_active = true;
    m_thread = std::make_unique<CClientThread>(this);
    if (!m_thread->Run()) {
        CleanUp();
    }
}

void CClientDevice::StartDetached(CMtServer* server, CByteSink* sink) {
    m_server = server;
    m_sink = sink;
    m_active = true;
    m_inactivityDeadline = NowMs() + server->Timing().inactivityMs;
}

void CClientDevice::RequestStop() {
    m_stop = true;
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
    m_fixQueue.WakeWaiters();
}

int CClientDevice::WriteFrame(int type, const void* data, int length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_socket >= 0) {
        CFdFrameSink sink;
        const int result = WritePacket(type, data, length, sink);
        if (result > 0 && !sink.Flush(m_socket, m_server->Timing().sendTimeoutMs)) {
            // A terminal that does not take its frames is gone; end the session.
            Trace("Device %d - send failed: %s\n", m_index, std::strerror(errno));
            RequestStop();
        }
        return result;
    }
    if (m_sink != nullptr) {
        return WritePacket(type, data, length, *m_sink);
    }
    return -22;
}

int CClientDevice::SendPacket(int type, const void* data, int length) {
    if (!m_active || m_server == nullptr) {
        return -11;
    }
    // A frame longer than a terminal's receive buffer could never be read.
    if (data == nullptr || length <= 0 || length > kMaxPayload ||
        (m_socket < 0 && m_sink == nullptr)) {
        return -22;
    }
    wxLogMessage("%s: dev %d, dpkt id= %d", "CClientDevice::SendPacket", m_index, type);
    return WriteFrame(type, data, length);
}

bool CClientDevice::Disconnect() {
    RequestStop();
    return true;
}

int CClientDevice::Reboot() {
    const uint8_t payload[kPacketIdRebootSize] = {};
    return SendPacket(PACKET_ID_REBOOT, payload, sizeof payload);
}

int CClientDevice::GetConfig() {
    wxLogMessage("Sending GET config request to device %d\n", m_index);
    xDevCfgMsg_t config = {};
    config.request = CONFIG_READ;
    const int result = SendPacket(PACKET_ID_CONFIG, &config, sizeof config);
    if (result < 0) {
        return result;
    }
    xGprsCfgMsg_t gprs = {};
    gprs.request = 0;
    gprs.index = 0;
    return SendPacket(PACKET_ID_GPRS_CONFIG, &gprs, sizeof gprs);
}

int CClientDevice::SetConfig(xDevCfgMsg_t* record) {
    wxLogMessage("Sending SET config request to device %d\n", m_index);
    if (record == nullptr) {
        return -22;
    }
    record->request = CONFIG_WRITE;
    return SendPacket(PACKET_ID_CONFIG, record, sizeof *record);
}

int CClientDevice::GetRs485Config() {
    const xRs485Cfg_t request = {};
    return SendPacket(PACKET_ID_RS485_CONFIG, &request, sizeof request);
}

int CClientDevice::SetRs485Config(uint32_t baud, int dataBits, int stopBits, char parity) {
    if (parity != 'O' && parity != 'E' && parity != 'N') {
        return -22;
    }
    xRs485Cfg_t settings = {};
    settings.baudRate = baud;
    settings.dataBits = static_cast<uint8_t>(dataBits);
    settings.stopBits = static_cast<uint8_t>(stopBits);
    settings.parity = parity;
    settings.request = RS485_WRITE;
    return SendPacket(PACKET_ID_RS485_CONFIG, &settings, sizeof settings);
}

int CClientDevice::SendRelaysRequest(uint16_t request, unsigned bits) {
    xRelays_t relays = {};
    relays.request = request;
    relays.bits = static_cast<uint16_t>(bits & 0xF);
    return SendPacket(PACKET_ID_RELAYS, &relays, sizeof relays);
}

int CClientDevice::SetRelays(unsigned bits) {
    return SendRelaysRequest(RELAYS_SET, bits);
}

int CClientDevice::GetFwStatus() {
    const xFwStatus_t request = {};
    return SendPacket(PACKET_ID_FW_STATUS, &request, sizeof request);
}

xDevCfgMsg_t CClientDevice::CopyConfig() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_config;
}

int CClientDevice::SendAck(uint32_t code) {
    return WriteFrame(PACKET_ID_ACK, &code, sizeof code);
}

// ---- receive loop ----

void CClientDevice::WaitForWork(int timeoutMs) {
    pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    ::poll(fds, 2, std::max(timeoutMs, 0));
}

int64_t CClientDevice::NextWakeUp(int64_t now) const {
    int64_t next = now + m_server->Timing().deadlineCheckMs;
    if (m_handshakeStep != 0) {
        next = std::min(next, m_handshakeDue);
    }
    const int64_t retry = m_retryTime;
    if (retry != 0 && m_authorized) {
        next = std::min(next, retry);
    }
    return next;
}

void CClientDevice::Run() {
    const CServerTiming& timing = m_server->Timing();
    m_authorized = false;
    uint8_t buffer[kRxBufferSize] = {};
    PacketRxState rx;
    int64_t now = NowMs();
    const int64_t loginDeadline = now + timing.loginDeadlineMs;
    m_inactivityDeadline = now + timing.inactivityMs;

    while (!m_stop) {
        now = NowMs();
        // Deadlines are looked at on every turn, so a terminal sending
        // bytes that never complete a frame still times out.
        if (now > m_inactivityDeadline || (!m_authorized && now > loginDeadline)) {
            Trace("Device %d - connection timeout! %d  %d  %d\n", m_index, static_cast<int>(now),
                  static_cast<int>(loginDeadline), static_cast<int>(m_inactivityDeadline));
            m_stop = true;
            break;
        }
        if (m_handshakeStep != 0 && now >= m_handshakeDue) {
            RunHandshakeStep(now);
            continue;
        }
        const int64_t retry = m_retryTime;
        if (m_authorized && retry != 0 && now > retry) {
            RestartUpload();
            Trace("RESTARTED SW upgrade!!! %d %d", static_cast<int>(retry), static_cast<int>(now));
            m_retryTime = 0;
            continue;
        }

        const ssize_t n =
            ::recv(m_socket, buffer + rx.got, static_cast<size_t>(rx.need), MSG_DONTWAIT);
        if (n == 0) {
            Trace("Socket error - %d!\n", 0);
            m_stop = true;
            break;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                WaitForWork(static_cast<int>(NextWakeUp(now) - now));
                continue;
            }
            Trace("Socket error - %d!\n", errno);
            m_stop = true;
            break;
        }
        ParsePacket(buffer, static_cast<int>(n), &rx);
        if (rx.state != eRX_DONE) {
            continue;
        }
        DispatchFrame(rx.type, rx.payload, rx.length);
        rx.state = eRX_HUNT;
    }
    CleanUp();
}

void CClientDevice::CleanUp() {
    if (m_server != nullptr) {
        std::lock_guard<std::mutex> serverLock(m_server->m_mutex);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_socket >= 0) {
            ::close(m_socket);
            m_socket = -1;
        }
        m_server->m_connectedCount--;
    }
    Trace("Device %d is now disconnected!\n", m_index);
    if (m_server != nullptr) {
        m_server->Registry().RemoveItem(m_index);
        if (m_server->Events() != nullptr) {
            m_server->Events()->OnDeviceListChanged();
        }
    }
    m_active = false;
}

void CClientDevice::RunHandshakeStep(int64_t now) {
    const int pauseMs = m_server->Timing().loginPauseMs;
    if (m_handshakeStep == 1) {
        GetConfig();
        m_handshakeStep = 2;
        m_handshakeDue = now + pauseMs;
    } else {
        SendRelaysRequest(RELAYS_REPORT, 0);
        m_handshakeStep = 0;
    }
}

// ---- dispatch ----

void CClientDevice::DispatchFrame(int type, const uint8_t* payload, int length) {
    m_inactivityDeadline = NowMs() + m_server->Timing().inactivityMs;
    Trace("Packet type 0x%X received", type);
    switch (type) {
    case PACKET_ID_NOP:
        Trace("NOP received\n");
        break;
    case PACKET_ID_DISCONNECT:
        Trace("Connection terminated by remote host\n");
        m_stop = true;
        break;
    case PACKET_ID_TEXT:
        Trace("Received txt:\n");
        Trace("%.*s", length, reinterpret_cast<const char*>(payload));
        Trace("\n");
        break;
    case PACKET_ID_GPS_FIX_LZF:
    case PACKET_ID_GPS_FIX:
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
        break;
    case PACKET_ID_ROM_FILE: {
        PacketRxState frame;
        frame.type = type;
        frame.length = static_cast<uint16_t>(length);
        frame.payload = const_cast<uint8_t*>(payload);
        frame.state = eRX_DONE;
        handleUpgradePacket(frame);
        break;
    }
    default:
        break;
    }
}

namespace {

void TraceShort(const char* what, int length) {
    Trace("%s packet too short (%d bytes), ignored", what, length);
}

} // namespace

void CClientDevice::HandleLogin(const uint8_t* payload, int length) {
    xAuthInfo_t auth = {};
    if (!ReadRecord(payload, static_cast<size_t>(length), auth)) {
        TraceShort("Login", length);
        return;
    }
    Trace("Auth info:\nDevice type:\t%d\nFirmware ver:\t%d.%d.%d\nSerial num: %d\t\n", auth.devType,
          auth.fwVersion / 100, (auth.fwVersion % 100) / 10, auth.fwVersion % 10,
          static_cast<int>(auth.serial));
    if (m_refusedLogins >= kMaxRefusedLogins) {
        return;
    }
    const std::string passPhrase = PassPhraseOf(auth);
    // A logged-in session keeps its identity: its fixes are filed under it.
    if (m_authorized && auth.serial != m_auth.serial) {
        Trace("Login refused: session already belongs to another terminal\n");
        return;
    }
    if (!m_server->Credentials().Check(auth.serial, passPhrase)) {
        Trace("Login refused for serial %06u\n", auth.serial);
        if (++m_refusedLogins == kMaxRefusedLogins) {
            wxLogMessage("Device %d: %d logins refused; further logins on this connection are "
                         "ignored until it closes",
                         m_index, kMaxRefusedLogins);
        }
        return;
    }
    m_auth = auth;
    SendAck(ACK_CODE_AUTH);
    Trace("Client logged in!\n");
    Trace("%d device(s) connected to server\n", m_server->m_connectedCount.load());

    CClientDeviceItem item;
    item.m_index = m_index;
    item.m_serial = auth.serial;
    item.m_devType = auth.devType;
    item.m_passPhrase = passPhrase;
    m_server->Registry().AddItem(item);
    CServerEvents* events = m_server->Events();
    if (events != nullptr) {
        events->OnDeviceListChanged();
    }
    m_authorized = true;
    if (events != nullptr) {
        events->OnLogin(m_index);
    }

    GetFwStatus();
    // The configuration and relay requests follow a pause each; the receive
    // loop sends them when due and keeps serving frames meanwhile.
    m_handshakeStep = 1;
    m_handshakeDue = NowMs() + m_server->Timing().loginPauseMs;
    if (m_sink != nullptr) {
        // Without a receive loop the requests go out at once.
        RunHandshakeStep(m_handshakeDue);
        RunHandshakeStep(m_handshakeDue);
    }
}

bool CClientDevice::QueueFixes(const xGpsFix_t* fixes, unsigned count) {
    // An acknowledged fix must reach the store. While the writer is still
    // opening the store nothing queued is safe yet, so the terminal waits
    // for its acknowledgement; a store that never opens gets no fix
    // acknowledged, and the terminal keeps its data.
    while (!m_server->FixWriterStoring()) {
        if (m_stop) {
            return false;
        }
        if (!m_server->FixWriterAvailable()) {
            wxLogMessage("Device %d: the fix store is unavailable; packet of %u fix(es) not "
                         "acknowledged",
                         m_index, count);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kStoreOpenPollMs));
    }
    // A full queue is never overwritten: the writer is asked for an early
    // pass and the terminal waits for its acknowledgement until there is room.
    while (m_fixQueue.Free() < count) {
        if (m_stop) {
            return false;
        }
        if (!m_server->FixWriterAvailable()) {
            wxLogMessage("Device %d: fix queue full and the fix store unavailable; packet of %u "
                         "fix(es) not acknowledged",
                         m_index, count);
            return false;
        }
        m_server->WakeFixWriter();
        m_fixQueue.WaitForRoom(count, m_stop, m_server->Timing().deadlineCheckMs);
    }
    m_fixQueue.Push(fixes, count);
    return true;
}

void CClientDevice::HandleFixes(int type, const uint8_t* payload, int length) {
    if (!m_authorized) {
        Trace("GPS packet received but not authorized yet!");
        return;
    }
    xGpsFix_t fixes[kMaxFixesPerPacket];
    unsigned count = 0;
    if (type == PACKET_ID_GPS_FIX) {
        count = static_cast<unsigned>(
            std::min<size_t>(RecordCount<xGpsFix_t>(static_cast<size_t>(length)),
                             static_cast<size_t>(kMaxFixesPerPacket)));
        std::memcpy(fixes, payload, count * sizeof(xGpsFix_t));
    } else {
        uint8_t expanded[kRxBufferSize];
        const unsigned size = length > 0 ? lzf_decompress(payload, static_cast<unsigned>(length),
                                                          expanded, sizeof expanded)
                                         : 0;
        count = static_cast<unsigned>(RecordCount<xGpsFix_t>(size));
        std::memcpy(fixes, expanded, count * sizeof(xGpsFix_t));
    }
    if (count > 0 && !QueueFixes(fixes, count)) {
        return;
    }
    Trace("Fix packet received from device #. %d record(s) in the receive queue.",
          static_cast<int>(m_fixQueue.Count()));
    SendAck(ACK_CODE_FIX);
    Trace("Sending ACK to client (%d bytes)\n", 4);
}

void CClientDevice::HandleIoAlarm(const uint8_t* payload, int length) {
    if (!m_authorized) {
        Trace("IO Alarm packet received but not authorized yet!\n");
        return;
    }
    Trace("IO Alarm packet received");
    const size_t count = RecordCount<xIoAlarm_t>(static_cast<size_t>(length));
    for (size_t i = 0; i < count; ++i) {
        xIoAlarm_t alarm;
        std::memcpy(&alarm, payload + i * sizeof alarm, sizeof alarm);
        char when[32] = "";
        if (alarm.gpsWeek != 0xFFFF) {
            const time_t seconds =
                static_cast<time_t>(alarm.gpsWeek) * 604800 + alarm.timeOfWeekMs / 1000 + 315964800;
            tm parts;
            if (gmtime_r(&seconds, &parts) != nullptr) {
                std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &parts);
            }
        }
        Trace("[%d] %s.%d, DigInp: 0x%X INP4: %.3d V supply: %d.%d V, INP2: %.3d, INP1: %.3d",
              static_cast<int>(i), when, static_cast<int>(alarm.timeOfWeekMs % 1000),
              alarm.digInputs, alarm.input4, alarm.supplyMv / 1000, alarm.supplyMv % 1000,
              alarm.input2, alarm.input1);
    }
}

void CClientDevice::HandleRelays(const uint8_t* payload, int length) {
    xRelays_t relays;
    if (!ReadRecord(payload, static_cast<size_t>(length), relays)) {
        TraceShort("Relays", length);
        return;
    }
    Trace("%s(): relays= 0x%X", "CClientDevice::handleRelaysPkt", relays.bits);
    if (m_server->Events() != nullptr) {
        m_server->Events()->OnRelays(m_index, relays.bits);
    }
}

void CClientDevice::HandleConfig(const uint8_t* payload, int length) {
    xDevCfgMsg_t config;
    if (!ReadRecord(payload, static_cast<size_t>(length), config)) {
        TraceShort("Configuration", length);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_config = config;
    }
    CClientDeviceItem stored;
    const bool found = m_server->Registry().UpdateItem(m_index, [&](CClientDeviceItem& item) {
        item.SetConfig(config);
        stored = item;
    });
    if (found) {
        wxLogMessage("gps decim= %d", stored.m_GpsFixDecimation);
        wxLogMessage("Dev. index= %d:  cfg: port= %d, gps decimation= %d", m_index,
                     stored.m_tcpPort, stored.m_GpsFixDecimation);
        wxLogMessage("fix_send interv= %d", stored.m_fixSendInterval);
    }
    if (m_server->Events() != nullptr) {
        m_server->Events()->OnConfigStored(m_index, found);
    }
}

void CClientDevice::HandleGprsConfig(const uint8_t* payload, int length) {
    if (length < static_cast<int>(sizeof(xGprsCfgMsg_t))) {
        TraceShort("GPRS settings", length);
        return;
    }
    const bool found = m_server->Registry().UpdateItem(m_index, [&](CClientDeviceItem& item) {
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
    const bool found = m_server->Registry().UpdateItem(
        m_index, [&](CClientDeviceItem& item) { item.SetRs485Config(&settings); });
    if (m_server->Events() != nullptr) {
        m_server->Events()->OnConfigStored(m_index, found);
    }
}

void CClientDevice::HandleFwStatus(const uint8_t* payload, int length) {
    xFwStatus_t status;
    if (!ReadRecord(payload, static_cast<size_t>(length), status)) {
        TraceShort("Firmware status", length);
        return;
    }
    for (int bank = 0; bank < 2; ++bank) {
        const xFwBank_t& info = status.bank[bank];
        Trace("ver: %d, crc: 0x%X, timestamp: %d", static_cast<int>(info.version), info.crc,
              static_cast<int>(info.buildTime));
        if (m_server->Events() != nullptr) {
            m_server->Events()->OnBankStatus(m_index, bank, info.version, info.buildTime,
                                             static_cast<int>(status.runningBank));
        }
    }
}

// ---- firmware transfer ----

int CClientDevice::SendRomFilePacket(uint16_t command, uint16_t page, const uint8_t* data) {
    xRomFilePkt_t packet = {};
    packet.hdr.command = command;
    packet.hdr.version = m_firmware.m_version;
    packet.hdr.pageCount = static_cast<uint16_t>(m_firmware.m_pageCount);
    packet.hdr.pageNum = page;
    if (data != nullptr) {
        std::memcpy(packet.data, data, sizeof packet.data);
    }
    return SendPacket(PACKET_ID_ROM_FILE, &packet, sizeof packet);
}

int CClientDevice::StartUpload(const std::string& path) {
    if (!m_active) {
        return -1;
    }
    if (!m_authorized) {
        return 0;
    }
    uint8_t start[kFirmwarePageSize] = {};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (path.empty()) {
            if (!m_firmware.IsOpen()) {
                return -22;
            }
        } else {
            // A newly chosen file replaces the image offered before.
            if (m_firmware.IsOpen() && m_firmware.m_path != wxString::FromUTF8(path.c_str())) {
                m_firmware.Close();
            }
            if (!m_firmware.LoadFile(wxString::FromUTF8(path.c_str()))) {
                return -1;
            }
        }
        m_firmware.m_progress = 0;
        std::memcpy(start, &m_firmware.m_buildTime, sizeof m_firmware.m_buildTime);
        std::memcpy(start + 4, &m_firmware.m_crc, sizeof m_firmware.m_crc);
    }
    SendRomFilePacket(ROM_CMD_START, 0, start);
    m_retryTime = NowMs() + m_server->Timing().firmwareStartRetryMs;
    return path.empty() ? -22 : 0;
}

int CClientDevice::CancelUpload() {
    m_retryTime = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_firmware.Close();
    return 0;
}

int CClientDevice::Upgrade() {
    uint8_t data[kFirmwarePageSize] = {};
    std::memcpy(data + 4, &m_firmware.m_crc, sizeof m_firmware.m_crc);
    data[6] = 0xFF;
    data[7] = 0xFF;
    SendRomFilePacket(ROM_CMD_REWRITE_FLASH, 0, data);
    return 0;
}

int CClientDevice::handleUpgradePacket(const PacketRxState& rx) {
    xRomFileHdr_t request;
    if (!ReadRecord(rx.payload, rx.length, request)) {
        TraceShort("ROM file", rx.length);
        return 0;
    }
    Trace("PACKET_ID_ROM_FILE received:");
    Trace("command: %d, page_num: %d  SW ver.: %d", request.command, request.pageNum,
          request.version);
    if (m_firmware.m_progress < 0) {
        Trace("Upload cancelled! aborting");
        return -1;
    }
    switch (request.command) {
    case ROM_CMD_REQUEST_PAGE: {
        m_page = request.pageNum;
        uint8_t page[kFirmwarePageSize] = {};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_firmware.ReadPage(page, static_cast<uint32_t>(m_page));
        }
        SendRomFilePacket(ROM_CMD_PAGE_DATA, static_cast<uint16_t>(m_page), page);
        Trace("Sending page %d", m_page);
        m_retryTime = NowMs() + m_server->Timing().firmwarePageRetryMs;
        Trace("SENT page %d and %d", m_page, m_page + 1);
        m_page += 2;
        if (m_server->Events() != nullptr) {
            m_server->Events()->OnUploadProgress(m_index, m_firmware.m_progress);
        }
        break;
    }
    case ROM_CMD_UNSUPPORTED_5:
    case ROM_CMD_UNSUPPORTED_7:
        Trace("%s(): Unsupported packet received", "CClientDevice::handleUpgradePacket");
        break;
    case ROM_CMD_REWRITE_FAILED:
        Trace("Flash re-write attempt failed!");
        break;
    case ROM_CMD_IMAGE_CRC_FAILURE:
        Trace("Firmware image transmition failure (CRC error)!");
        break;
    case ROM_CMD_IMAGE_COMPLETE:
        Trace("Flash image download finished. Ready to rewrite!");
        m_retryTime = 0;
        m_page = 0;
        if (m_server->Events() != nullptr) {
            m_server->Events()->OnImageComplete(m_index);
        }
        break;
    default:
        break;
    }
    return 0;
}

int CClientDevice::RestartUpload() {
    if (!m_active || m_firmware.m_progress < 0) {
        m_retryTime = 0;
        return -1;
    }
    SendRomFilePacket(ROM_CMD_PAGE_DATA, static_cast<uint16_t>(m_page), nullptr);
    m_retryTime = NowMs() + m_server->Timing().firmwareStartRetryMs;
    return 0;
}
