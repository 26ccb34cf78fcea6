// The terminal registry: one entry per logged-in terminal, keyed by slot
// index, in insertion order. Shared by the sessions, the proxy link and the
// windows; every operation holds the registry's one lock, and entries leave
// it only as copies.
#pragma once

#include "protocol/Records.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CClientDeviceItem {
public:
    static constexpr int kGprsRecords = 6;
    static constexpr int kAlarmBlockSize = 28;

    // Takes the fields the registry keeps from a configuration record.
    void SetConfig(const xDevCfgMsg_t& msg);
    // Stores a 148-byte PACKET_ID_GPRS_CONFIG payload under its index;
    // an index outside 0..5 or a shorter payload changes nothing.
    void SetGprsConfig(const void* payload, size_t length);
    // Logs and, when settings are given, keeps them.
    void SetRs485Config(const xRs485Cfg_t* settings);

    int m_index = 0;
    uint32_t m_serial = 0;
    int m_devType = 0;
    // The firmware version its login gave (decimal digits: 123 reads 1.2.3).
    unsigned m_fwVersion = 0;
    uint16_t m_tcpPort = 0;
    uint16_t m_fixSendInterval = 0;
    uint16_t m_cfg8 = 0;
    uint16_t m_minFixesPerPacket = 0;
    uint16_t m_GpsFixDecimation = 0;
    uint16_t m_keepAlivePeriod = 0;
    uint8_t m_alarmBlock[kAlarmBlockSize] = {};
    std::string m_serverName;
    xGprsCfg_t m_gprsConfig[kGprsRecords] = {};
    int m_gprsIndex = 0;
    xRs485Cfg_t m_rs485 = {};
    // The terminal's last configuration answer whole: a write changes only
    // the fields it means to and sends the rest back as the terminal gave
    // them. Nothing may be written before one has arrived.
    xDevCfgMsg_t m_config = {};
    bool m_configRead = false;
    bool m_gprsRead = false;
};

class CClientDeviceCollection {
public:
    // Replaces any entry of the same slot and appends a copy of item.
    void AddItem(const CClientDeviceItem& item);
    // Removes every entry of the slot.
    void RemoveItem(int index);
    // Copies the entry of the slot into out; false when there is none.
    bool CopyItem(int index, CClientDeviceItem& out);
    // Copies the newest entry of the terminal with this serial number.
    bool CopyItemOfSerial(uint32_t serial, CClientDeviceItem& out);
    // Runs change on the entry of the slot under the lock; false when there
    // is none. change must not wait for anything or take other locks.
    bool UpdateItem(int index, const std::function<void(CClientDeviceItem&)>& change);
    void Clear();
    // A copy of every entry, in insertion order.
    std::vector<CClientDeviceItem> Snapshot();
    int Size();

private:
    void RemoveLocked(int index);

    std::mutex m_mutex;
    std::vector<CClientDeviceItem> m_items;
};
