/*
 * Takes complete frames from the proxy server, checks them and passes their contents to the
 * registry and the windows. Handle picks a handler by frame type; the handler copies the payload
 * into local records before using it, and a slot number is checked before it serves as an index.
 * When a terminal comes or goes, the registry changes before the windows are told, so a window
 * that reads the list on the notification finds it current. A configuration report also sends an
 * answer through the callback given at construction. Bad input is logged and dropped, with no
 * error returned to the caller.
 */
#include "proxylink/ProxyReports.h"

#include "protocol/Log.h"
#include "protocol/PacketTypes.h"
#include "protocol/ProxyAlarm.h"
#include "protocol/Records.h"
#include "server/ClientDeviceCollection.h"
#include "server/ServerEvents.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Copies the report's record; false (logged) when the payload is too short.
template <class Record>
bool ReadReport(const char* name, const uint8_t* payload, int length, Record& out) {
    // The sign is tested before the cast: a length of -1 would become a huge size_t and pass as
    // long enough.
    if (length < 0 || !ReadRecord(payload, static_cast<size_t>(length), out)) {
        LogMessage("%s: payload of %d bytes is shorter than %d, ignored", name, length,
                   static_cast<int>(sizeof(Record)));
        return false;
    }
    return true;
}

// The proxy numbers terminals like the internal server's slots; a number
// that is no slot index would collide with "no terminal" (-1).
bool ValidSlot(const char* name, uint32_t slot) {
    // Slots are kept as int from here on. 0x7FFFFFFF still fits, while 0xFFFFFFFF would turn into
    // -1.
    if (slot > static_cast<uint32_t>(INT_MAX)) {
        LogMessage("%s: slot index %u out of range, ignored", name, slot);
        return false;
    }
    return true;
}

void LogFullPacket(int type) {
    LogMessage(" full packet received. pkt.type: %d", type);
}

std::string BankText(unsigned version, uint32_t buildTime) {
    const time_t time = static_cast<time_t>(buildTime);
    tm utc = {};
    char when[32] = "";
    // If the time cannot be converted, the date stays empty and the text ends after the version.
    // UTC keeps the text the same in each time zone.
    if (gmtime_r(&time, &utc) != nullptr) {
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &utc);
    }
    char text[64];
    // The last two decimal digits are the second and third parts and the rest is the first: 123
    // gives v.1.2.3 and 1205 gives v.12.0.5.
    std::snprintf(text, sizeof text, "v.%d.%d.%d %s", static_cast<int>(version / 100),
                  static_cast<int>((version % 100) / 10), static_cast<int>(version % 10), when);
    return text;
}

} // namespace

void CProxyReports::Handle(int type, const uint8_t* payload, int length) {
    // Told before the type or length is looked at, so unknown and short frames count as a sign of
    // life too.
    m_events.OnReportReceived();
    switch (type) {
    case CMD_FW_PROGRESS:
        OnFwProgress(payload, length);
        // Cases that return skip the "full packet" log line at the end; cases that break, and
        // unknown types, get it.
        return;
    case CMD_CLIENT_CONNECTED:
        OnClientConnected(payload, length);
        return;
    case CMD_CLIENT_ADD:
        OnClientAdd(payload, length);
        break;
    case CMD_CLIENT_REMOVE:
        OnClientRemove(payload, length);
        break;
    case CMD_CONFIG:
        OnConfig(payload, length);
        break;
    case CMD_FW_STATUS:
        OnFwStatus(payload, length);
        return;
    case CMD_IO_ALARM:
        OnAlarms(payload, length);
        return;
    default:
        break;
    }
    LogFullPacket(type);
}

void CProxyReports::OnFwProgress(const uint8_t* payload, int length) {
    xProxyFwProgress_t report;
    if (!ReadReport("CMD_FW_PROGRESS", payload, length, report) ||
        !ValidSlot("CMD_FW_PROGRESS", report.slot)) {
        return;
    }
    const int slot = static_cast<int>(report.slot);
    // The gauge covers 0 to 100 percent; a larger figure would overrun it.
    uint32_t percent = report.percent;
    if (percent > 100) {
        LogMessage("CMD_FW_PROGRESS: progress %u%% out of range, shown as 100%%", percent);
        percent = 100;
    }
    m_events.OnUploadProgress(slot, static_cast<int>(percent));
    // Tests the received figure, not the limited one: a report of 150 fills the gauge but does not
    // announce a complete image.
    if (report.percent == 100) {
        m_events.OnImageComplete(slot);
    }
    LogMessage("OnSocketEvent: id= %d", slot);
}

void CProxyReports::OnClientConnected(const uint8_t* payload, int length) {
    xProxyClientConnected_t report;
    // This report changes nothing but the log, so its slot needs no range check; the terminal
    // enters the registry with CMD_CLIENT_ADD.
    if (ReadReport("CMD_CLIENT_CONNECTED", payload, length, report)) {
        LogMessage("New client (%d) connection accepted. %d connected device(s).",
                   static_cast<int>(report.slot), static_cast<int>(report.connectedCount));
    }
}

void CProxyReports::OnClientAdd(const uint8_t* payload, int length) {
    xProxyClientAdd_t report;
    if (!ReadReport("CMD_CLIENT_ADD", payload, length, report) ||
        !ValidSlot("CMD_CLIENT_ADD", report.slot)) {
        return;
    }
    // The report brings just the slot and three login fields; the item's other members keep their
    // defaults, and settings come later through OnConfig.
    CClientDeviceItem item;
    item.m_index = static_cast<int>(report.slot);
    item.m_serial = report.auth.serial;
    item.m_devType = report.auth.devType;
    item.m_fwVersion = report.auth.fwVersion;
    m_registry.AddItem(item);
    m_events.OnDeviceListChanged();
    // The proxy's own total is logged but not compared with the registry's count.
    LogMessage("CMD_CLIENT_ADD: Total: %d, Index= %d", static_cast<int>(report.totalCount),
               item.m_index);
}

void CProxyReports::OnClientRemove(const uint8_t* payload, int length) {
    xProxySlot_t report;
    if (!ReadReport("CMD_CLIENT_REMOVE", payload, length, report) ||
        !ValidSlot("CMD_CLIENT_REMOVE", report.slot)) {
        return;
    }
    const int slot = static_cast<int>(report.slot);
    LogMessage("CMD_CLIENT_REMOVE: Index= %d", slot);
    m_registry.RemoveItem(slot);
    m_events.OnDeviceListChanged();
}

void CProxyReports::OnConfig(const uint8_t* payload, int length) {
    xProxyConfig_t report;
    if (!ReadReport("CMD_CONFIG", payload, length, report)) {
        return;
    }
    const int slot = static_cast<int>(report.slot);
    // Filled inside the update, after the new settings are in, so the log lines below read a
    // private copy and not the registry's item.
    CClientDeviceItem stored;
    // The slot check comes first, so UpdateItem is not called with a number that went negative in
    // the cast. When found is false, the windows hear nothing, but the answer below is still sent.
    const bool found = ValidSlot("CMD_CONFIG", report.slot) &&
                       m_registry.UpdateItem(slot, [&](CClientDeviceItem& item) {
                           item.SetConfig(report.msg);
                           stored = item;
                       });
    if (found) {
        LogMessage("gps decim= %d", stored.m_GpsFixDecimation);
        LogMessage("Dev. index= %d:  cfg: port= %d, gps decimation= %d", slot, stored.m_tcpPort,
                   stored.m_GpsFixDecimation);
        LogMessage("fix_send interv= %d", stored.m_fixSendInterval);
        m_events.OnConfigStored(slot, true);
    }
    // The answer is the record as received with four settings replaced; the
    // request code and every other byte go back unchanged.
    xProxyConfig_t answer = report;
    // The registry was given the received record, not this one: a terminal that reports an
    // interval of 60 is stored with 60 and answered with 120.
    answer.msg.cfg.fixSendInterval = kAnswerFixSendInterval;
    answer.msg.cfg.cfg8 = kAnswerCfg8;
    answer.msg.cfg.minFixesPerPacket = kAnswerMinFixesPerPacket;
    answer.msg.cfg.gpsFixDecimation = kAnswerGpsFixDecimation;
    LogMessage("trying to configure terminal %d", slot);
    if (!m_reply(CMD_CONFIG, &answer, sizeof answer)) {
        LogMessage("failed !");
    }
}

void CProxyReports::OnFwStatus(const uint8_t* payload, int length) {
    xProxyFwStatus_t report;
    if (!ReadReport("CMD_FW_STATUS", payload, length, report)) {
        return;
    }
    // Logged before the range check, so a report that is then dropped still leaves its number in
    // the log.
    LogMessage("OnSocketEvent @CMD_FW_STATUS: id= %d", static_cast<int>(report.slot));
    if (!ValidSlot("CMD_FW_STATUS", report.slot)) {
        return;
    }
    const int slot = static_cast<int>(report.slot);
    const xFwStatus_t& status = report.status;
    const int running = static_cast<int>(status.runningBank);
    // Each bank gets its own notification with the running index repeated, so a receiver can
    // handle either one alone.
    for (int bank = 0; bank < 2; ++bank) {
        const xFwBank_t& entry = status.bank[bank];
        LogMessage("@CMD_FW_STATUS: bank[%d] ver: %d, timestamp: %d, crc: 0x%X", bank,
                   static_cast<int>(entry.version), static_cast<int>(entry.buildTime), entry.crc);
        LogMessage("running fw index=%d", running);
        LogMessage("%s", BankText(entry.version, entry.buildTime).c_str());
        m_events.OnBankStatus(slot, bank, entry.version, entry.buildTime, running);
    }
}

void CProxyReports::OnAlarms(const uint8_t* payload, int length) {
    // A zero or negative length counts as no bytes, which gives no alarms and no notification.
    const size_t bytes = length > 0 ? static_cast<size_t>(length) : 0;
    const size_t count = RecordCount<xProxyAlarm_t>(bytes);
    // Whole records are used and a remainder is only logged. If a record took 20 bytes, for
    // example, a payload of 50 would give two alarms and 10 ignored bytes.
    if (bytes != count * sizeof(xProxyAlarm_t)) {
        LogMessage("CMD_IO_ALARM: %d byte(s) after its %d alarm(s) ignored",
                   static_cast<int>(bytes - count * sizeof(xProxyAlarm_t)),
                   static_cast<int>(count));
    }
    // Stored by the proxy server; the windows keep them as if the fix writer had.
    std::vector<InputAlarm> alarms(count);
    for (size_t i = 0; i < count; ++i) {
        xProxyAlarm_t record;
        // Copied out because a record inside the payload may start at an address that is not
        // aligned for its type.
        std::memcpy(&record, payload + i * sizeof record, sizeof record);
        alarms[i].serial = record.serial;
        // Keeps the low 31 bits, so the number cannot turn negative as an int: 0x80000005 becomes
        // 5.
        alarms[i].record = static_cast<int>(record.record & INT_MAX);
        alarms[i].arrivalUs = record.arrivalUs;
        alarms[i].report = record.report;
    }
    if (!alarms.empty()) {
        m_events.OnAlarmsStored(alarms);
    }
}
