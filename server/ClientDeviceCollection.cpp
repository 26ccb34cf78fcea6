/*
 * Decodes configuration records into a terminal's entry and keeps the entries in one locked
 * vector. The public collection methods lock the mutex themselves, so none may call another: a
 * std::mutex cannot be locked twice by one thread. Removal shared between them goes through
 * RemoveLocked, which expects the lock to be held. Readers get copies, so an edited copy reaches
 * the registry only through AddItem.
 */
#include "server/ClientDeviceCollection.h"

#include "protocol/Log.h"
#include "server/SessionDetail.h"

#include <cstddef>
#include <cstring>

void CClientDeviceItem::SetConfig(const xDevCfgMsg_t& msg) {
    m_config = msg;
    m_configRead = true;
    const xDevCfg_t& cfg = msg.cfg;
    // Only the low 16 bits are kept: 65537 would be stored as 1. The full value stays in m_config.
    m_tcpPort = static_cast<uint16_t>(cfg.tcpPort & 0xFFFF);
    m_fixSendInterval = static_cast<uint16_t>(cfg.fixSendInterval & 0xFFFF);
    m_cfg8 = cfg.cfg8;
    m_minFixesPerPacket = cfg.minFixesPerPacket;
    m_GpsFixDecimation = cfg.gpsFixDecimation;
    m_keepAlivePeriod = cfg.keepAlivePeriod;
    static_assert(offsetof(xDevCfg_t, samplingPeriod) + kAlarmBlockSize == 104);
    // Copies bytes 76 to 103 of the record. The assertion above ties that start to samplingPeriod,
    // since 76 + 28 = 104, so moving the field stops the build.
    std::memcpy(m_alarmBlock, reinterpret_cast<const uint8_t*>(&cfg) + 76, kAlarmBlockSize);
    m_serverName = TextField(cfg.serverName);
    // A full 32-byte name has no terminating zero; keep all of it.
    if (m_serverName.size() == sizeof cfg.serverName - 1 && cfg.serverName[31] != '\0') {
        m_serverName.assign(cfg.serverName, sizeof cfg.serverName);
    }
    static_assert(sizeof(xRs485Cfg_t) == 8 && offsetof(xDevCfg_t, rs485Baud) == 104);
    // Reads on past rs485Baud: the eight bytes from offset 104 fill the whole struct, so the
    // fields there must keep its layout.
    std::memcpy(&m_rs485, &cfg.rs485Baud, sizeof m_rs485);
    if (SessionDetailLogged()) {
        LogMessage("SetConfig: m_GpsFixDecimation= %d, serv.name: %s", m_GpsFixDecimation,
                   m_serverName.c_str());
    }
}

void CClientDeviceItem::SetGprsConfig(const void* payload, size_t length) {
    xGprsCfgMsg_t msg;
    if (!ReadRecord(payload, length, msg)) {
        return;
    }
    // Both ends are checked before the index selects an array element: 0 and 5 pass, -1 and 6
    // return.
    if (msg.index < 0 || msg.index >= kGprsRecords) {
        return;
    }
    xGprsCfg_t& stored = m_gprsConfig[msg.index];
    stored = msg.cfg;
    auto* bytes = reinterpret_cast<uint8_t*>(&stored);
    for (size_t offset : {35, 67, 99, 131, 139}) {
        bytes[offset] = 0;
    }
    m_gprsIndex = msg.index;
    // Set by the first stored record, so it does not mean that all six have arrived.
    m_gprsRead = true;
}

void CClientDeviceItem::SetRs485Config(const xRs485Cfg_t* settings) {
    if (SessionDetailLogged()) {
        LogMessage("SetRs485Config:\n");
    }
    if (settings != nullptr) {
        m_rs485 = *settings;
    }
}

void CClientDeviceCollection::AddItem(const CClientDeviceItem& item) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Done under the same lock as the append, so no reader finds the slot missing in between. A
    // replaced entry moves to the end, the order CopyItemOfSerial relies on.
    RemoveLocked(item.m_index);
    m_items.push_back(item);
    LogMessage("CClientDeviceCollection::AddItem: Ser= %06u", item.m_serial);
}

void CClientDeviceCollection::RemoveItem(int index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (SessionDetailLogged()) {
        LogMessage("size= %d", static_cast<int>(m_items.size()));
    }
    RemoveLocked(index);
}

void CClientDeviceCollection::RemoveLocked(int index) {
    for (size_t i = 0; i < m_items.size();) {
        if (m_items[i].m_index == index) {
            m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(i));
            LogMessage("REMOVED device %d", index);
        } else {
            // Advances only when nothing was erased, because erase moves the next entry into
            // position i.
            ++i;
        }
    }
}

bool CClientDeviceCollection::CopyItem(int index, CClientDeviceItem& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& item : m_items) {
        if (item.m_index == index) {
            out = item;
            return true;
        }
    }
    return false;
}

bool CClientDeviceCollection::CopyItemOfSerial(uint32_t serial, CClientDeviceItem& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The newest entry: a terminal that reconnected before its old
    // connection ended has two.
    for (auto item = m_items.rbegin(); item != m_items.rend(); ++item) {
        if (item->m_serial == serial) {
            out = *item;
            return true;
        }
    }
    return false;
}

bool CClientDeviceCollection::UpdateItem(int index,
                                         const std::function<void(CClientDeviceItem&)>& change) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& item : m_items) {
        if (item.m_index == index) {
            // The callback gets the stored entry itself; it must not keep the reference, because a
            // later append or erase can move entries.
            change(item);
            return true;
        }
    }
    return false;
}

void CClientDeviceCollection::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_items.clear();
}

std::vector<CClientDeviceItem> CClientDeviceCollection::Snapshot() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_items;
}

int CClientDeviceCollection::Size() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_items.size());
}
