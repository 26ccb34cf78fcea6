// The terminal registry's replace and remove rules and its log lines.
#include "server/ClientDeviceCollection.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// An entry with just its slot and serial set; the other fields keep their defaults.
CClientDeviceItem Item(int index, uint32_t serial) {
    CClientDeviceItem item;
    item.m_index = index;
    item.m_serial = serial;
    return item;
}

// The slot numbers in the order of the snapshot, which lets a test check the order of the entries
// as well as which ones there are.
std::vector<int> Indices(CClientDeviceCollection& registry) {
    std::vector<int> indices;
    for (const auto& item : registry.Snapshot()) {
        indices.push_back(item.m_index);
    }
    return indices;
}

} // namespace

TEST(RegistryTest, AddingASlotAgainReplacesItsEntryAndMovesItLast) {
    CLogCapture log;
    CClientDeviceCollection registry;
    registry.AddItem(Item(3, 1));
    registry.AddItem(Item(5, 2));
    // Slot 3 is taken, so its old entry goes and the new one is added at the end: 3, 5 becomes 5,
    // 3. The serial of 42 read back below tells the new entry from the old, which had 1.
    registry.AddItem(Item(3, 42));
    EXPECT_EQ(Indices(registry), (std::vector<int>{5, 3}));
    EXPECT_EQ(log.Count("REMOVED device 3"), 1);
    EXPECT_TRUE(log.Contains("CClientDeviceCollection::AddItem: Ser= 000042"));
    CClientDeviceItem item;
    ASSERT_TRUE(registry.CopyItem(3, item));
    EXPECT_EQ(item.m_serial, 42u);
}

TEST(RegistryTest, RemovingLogsTheSizeAndRemovesOnlyThatSlot) {
    CLogCapture log;
    CClientDeviceCollection registry;
    registry.AddItem(Item(1, 1));
    registry.AddItem(Item(2, 2));
    // Drops the lines of the two additions, so that the checks see just what the removals log.
    log.Clear();
    // No entry has slot 9. The size is logged all the same, but no removal.
    registry.RemoveItem(9);
    EXPECT_TRUE(log.Contains("size= 2"));
    EXPECT_FALSE(log.Contains("REMOVED"));
    registry.RemoveItem(1);
    EXPECT_TRUE(log.Contains("REMOVED device 1"));
    EXPECT_EQ(Indices(registry), (std::vector<int>{2}));
    CClientDeviceItem item;
    EXPECT_FALSE(registry.CopyItem(1, item));
    EXPECT_FALSE(registry.UpdateItem(1, [](CClientDeviceItem&) {}));
    registry.Clear();
    EXPECT_EQ(registry.Size(), 0);
}

TEST(RegistryTest, EntryTakesTheConfigurationFieldsItKeeps) {
    CLogCapture log;
    xDevCfgMsg_t msg = {};
    // Wider than the entry's port, which keeps the low 16 bits: 0x1244.
    msg.cfg.tcpPort = 0x12341244;
    msg.cfg.fixSendInterval = 30;
    msg.cfg.cfg8 = 8;
    msg.cfg.minFixesPerPacket = 4;
    msg.cfg.gpsFixDecimation = 3;
    msg.cfg.keepAlivePeriod = 60;
    SetTextField(msg.cfg.serverName, "tracker.example");
    msg.cfg.samplingPeriod = 77;
    msg.cfg.digEnableMask = 0xBEEF;
    msg.cfg.rs485Baud = 57600;
    msg.cfg.rs485Format[2] = 'N';
    CClientDeviceItem item;
    EXPECT_FALSE(item.m_configRead);
    item.SetConfig(msg);
    // The whole record is kept for writes that change only some fields.
    EXPECT_TRUE(item.m_configRead);
    EXPECT_EQ(std::memcmp(&item.m_config, &msg, sizeof msg), 0);
    EXPECT_EQ(item.m_tcpPort, 0x1244);
    EXPECT_EQ(item.m_fixSendInterval, 30);
    EXPECT_EQ(item.m_cfg8, 8);
    EXPECT_EQ(item.m_minFixesPerPacket, 4);
    EXPECT_EQ(item.m_GpsFixDecimation, 3);
    EXPECT_EQ(item.m_keepAlivePeriod, 60);
    EXPECT_EQ(item.m_serverName, "tracker.example");
    // The entry keeps 28 bytes of the record as one block, starting at samplingPeriod, so it
    // depends on the order of the fields from there on.
    EXPECT_EQ(std::memcmp(item.m_alarmBlock, &msg.cfg.samplingPeriod, 28), 0);
    EXPECT_EQ(uint32_t{item.m_rs485.baudRate}, 57600u);
    EXPECT_EQ(item.m_rs485.parity, 'N');
    EXPECT_TRUE(log.Contains("SetConfig: m_GpsFixDecimation= 3, serv.name: tracker.example"));

    // All 32 characters are used and no closing zero is left. The name has to stop at the end of
    // the field and not run on into the next one.
    std::memset(msg.cfg.serverName, 'x', sizeof msg.cfg.serverName);
    item.SetConfig(msg);
    EXPECT_EQ(item.m_serverName, std::string(32, 'x'));
}

TEST(RegistryTest, GprsRecordsAreStoredByIndexWithTheirTextsEnded) {
    CClientDeviceItem item;
    xGprsCfgMsg_t msg = {};
    std::memset(&msg.cfg, 'a', sizeof msg.cfg);
    // Both indexes are refused: entry 0 stays empty and m_gprsIndex keeps its 0.
    for (int16_t index : {-1, 6}) {
        msg.index = index;
        item.SetGprsConfig(&msg, sizeof msg);
    }
    EXPECT_EQ(item.m_gprsIndex, 0);
    EXPECT_EQ(item.m_gprsConfig[0].user[0], 0);
    msg.index = 2;
    // One byte short, so nothing is stored and the entry does not count as read.
    item.SetGprsConfig(&msg, sizeof msg - 1);
    EXPECT_EQ(item.m_gprsIndex, 0);
    EXPECT_FALSE(item.m_gprsRead);
    item.SetGprsConfig(&msg, sizeof msg);
    EXPECT_EQ(item.m_gprsIndex, 2);
    EXPECT_TRUE(item.m_gprsRead);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&item.m_gprsConfig[2]);
    // The record was filled with 'a' throughout, so a zero at these offsets was written by
    // SetGprsConfig.
    for (size_t offset : {35, 67, 99, 131, 139}) {
        EXPECT_EQ(bytes[offset], 0) << offset;
    }
    // The byte before the first of those zeros is untouched: a text that fills its field loses its
    // last character and no more.
    EXPECT_EQ(bytes[34], 'a');
}
