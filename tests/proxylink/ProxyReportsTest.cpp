// The proxy server's reports applied to the registry and told to the
// windows; the configuration answer; short and hostile payloads.
#include "proxylink/ProxyReports.h"
#include "ServerTestSupport.h"
#include "protocol/PacketTypes.h"
#include "protocol/ProxyAlarm.h"
#include "protocol/Records.h"
#include "server/ClientDeviceCollection.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct CSentFrame {
    int type;
    std::vector<uint8_t> payload;
};

// Feeds raw report payloads to CProxyReports and watches four outlets: the registry, the recorded
// events, the log and the frames sent back. The last are caught by the lambda passed to m_reports.
class ProxyReportsTest : public testing::Test {
protected:
    template <class Record> void Report(int type, const Record& record) {
        // Passes the record's memory with its full size, so a report made this way is never short.
        m_reports.Handle(type, reinterpret_cast<const uint8_t*>(&record), sizeof record);
    }

    void Add(uint32_t slot, uint32_t serial) {
        xProxyClientAdd_t add = {};
        add.slot = slot;
        add.totalCount = 1;
        add.auth.serial = serial;
        add.auth.devType = 3;
        // Six bytes without a terminator; the rest of the field is zero because the record was
        // cleared above.
        std::memcpy(add.auth.passPhrase, "phrase", 6);
        Report(CMD_CLIENT_ADD, add);
    }

    CLogCapture m_log;
    CClientDeviceCollection m_registry;
    CRecordingEvents m_events;
    std::vector<CSentFrame> m_sent;
    // Read at the moment of each reply, so a test can make sending fail by changing it before the
    // report.
    bool m_replyWorks = true;
    // Declared last, so it is destroyed before the registry and the events it refers to.
    CProxyReports m_reports{m_registry, m_events,
                            [this](int type, const void* payload, int length) {
                                const auto* bytes = static_cast<const uint8_t*>(payload);
                                m_sent.push_back({type, {bytes, bytes + length}});
                                return m_replyWorks;
                            }};
};

TEST_F(ProxyReportsTest, AddAndRemoveUpdateTheRegistryAndTheList) {
    Add(4, 42);
    CClientDeviceItem item;
    ASSERT_TRUE(m_registry.CopyItem(4, item));
    EXPECT_EQ(item.m_serial, 42u);
    EXPECT_EQ(item.m_devType, 3);
    EXPECT_TRUE(m_log.Contains("CMD_CLIENT_ADD: Total: 1, Index= 4"));
    EXPECT_TRUE(m_log.Contains(" full packet received. pkt.type: 8"));
    const xProxySlot_t remove = {4};
    Report(CMD_CLIENT_REMOVE, remove);
    EXPECT_EQ(m_registry.Size(), 0);
    EXPECT_TRUE(m_log.Contains("CMD_CLIENT_REMOVE: Index= 4"));
    // One "list" event for the addition and one for the removal; neither report is answered.
    EXPECT_EQ(m_events.Events(), (std::vector<std::string>{"list", "list"}));
    EXPECT_TRUE(m_sent.empty());
}

TEST_F(ProxyReportsTest, AlarmsAreToldWholeAndARaggedTailIsLogged) {
    xProxyAlarm_t records[2] = {};
    records[0].serial = 42;
    records[0].arrivalUs = 1000;
    records[0].report.digInputs = 1;
    records[1].serial = 7;
    records[1].record = 3;
    records[1].report.digInputs = 8;
    // Two whole records with five stray bytes behind them. The records must still be told, and the
    // tail is logged rather than read as a third.
    std::vector<uint8_t> payload(sizeof records + 5, 0xEE);
    std::memcpy(payload.data(), records, sizeof records);
    m_reports.Handle(CMD_IO_ALARM, payload.data(), static_cast<int>(payload.size()));
    // Each entry shows the serial, the record number and the digital inputs.
    EXPECT_EQ(m_events.Events(), (std::vector<std::string>{"alarm 42 0 1", "alarm 7 3 8"}));
    EXPECT_TRUE(m_log.Contains("CMD_IO_ALARM: 5 byte(s) after its 2 alarm(s) ignored"));
    // Too short for one alarm: nothing is told.
    m_reports.Handle(CMD_IO_ALARM, payload.data(), 10);
    EXPECT_EQ(m_events.Events().size(), 2u);
    EXPECT_TRUE(m_sent.empty());
}

TEST_F(ProxyReportsTest, ConfigIsStoredAndAnsweredWithFourFieldsChanged) {
    Add(6, 42);
    uint8_t payload[sizeof(xProxyConfig_t)];
    for (size_t i = 0; i < sizeof payload; ++i) {
        // Neighbouring bytes differ, so a field of the answer that was moved or wrongly cleared
        // shows up in the comparison below.
        payload[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    const uint32_t slot = 6;
    // The slot is the first field and has to name the device added above, or there would be no
    // entry to store the configuration in.
    std::memcpy(payload, &slot, 4);
    m_reports.Handle(CMD_CONFIG, payload, sizeof payload);

    CClientDeviceItem item;
    ASSERT_TRUE(m_registry.CopyItem(6, item));
    uint16_t decimation = 0;
    // Bytes 20 and 21 are 0x8D and 0x94, so the registry must hold 0x948D, or 38029: the value the
    // device reported, not the 5 sent back to it.
    std::memcpy(&decimation, payload + 20, 2);
    EXPECT_EQ(item.m_GpsFixDecimation, decimation);
    EXPECT_TRUE(m_events.Has("config 6 entry"));
    EXPECT_TRUE(m_log.Contains("gps decim= " + std::to_string(decimation)));
    EXPECT_TRUE(m_log.Contains("trying to configure terminal 6"));

    // The answer echoes the received record except for the four fields at offsets 12, 16, 18 and
    // 20.
    std::vector<uint8_t> expected(payload, payload + sizeof payload);
    const uint32_t interval = 120;
    const uint16_t cfg8 = 240, minFixes = 24, decimationAnswer = 5;
    std::memcpy(&expected[12], &interval, 4);
    std::memcpy(&expected[16], &cfg8, 2);
    std::memcpy(&expected[18], &minFixes, 2);
    std::memcpy(&expected[20], &decimationAnswer, 2);
    ASSERT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(m_sent[0].type, CMD_CONFIG);
    EXPECT_EQ(m_sent[0].payload, expected);
}

TEST_F(ProxyReportsTest, ConfigOfAnUnknownSlotIsAnsweredOnlyAndAFailedAnswerIsLogged) {
    xProxyConfig_t config = {};
    config.slot = 9;
    // The reply is still attempted and recorded; its failure is reported in the log and does not
    // stop the handling.
    m_replyWorks = false;
    Report(CMD_CONFIG, config);
    EXPECT_EQ(m_sent.size(), 1u);
    EXPECT_TRUE(m_log.Contains("failed !"));
    // Without a registry entry nothing is stored, so neither the decimation line nor the window
    // event may appear.
    EXPECT_FALSE(m_log.Contains("gps decim="));
    EXPECT_FALSE(m_events.Has("config 9 entry"));
}

TEST_F(ProxyReportsTest, ProgressIsClampedAndOnlyAHundredCompletes) {
    // 250 is shown as 100 but does not count as finished, so completion depends on the reported
    // number and not on the limited one.
    const uint32_t percents[] = {50, 100, 250};
    for (uint32_t percent : percents) {
        xProxyFwProgress_t progress = {};
        progress.slot = 2;
        progress.percent = percent;
        Report(CMD_FW_PROGRESS, progress);
    }
    EXPECT_EQ(m_events.Events(), (std::vector<std::string>{"progress 2 50", "progress 2 100",
                                                           "complete 2", "progress 2 100"}));
    EXPECT_TRUE(m_log.Contains("OnSocketEvent: id= 2"));
    EXPECT_TRUE(m_log.Contains("progress 250% out of range"));
}

TEST_F(ProxyReportsTest, FirmwareStatusShowsBothBanks) {
    xProxyFwStatus_t status = {};
    status.slot = 3;
    status.status.bank[0].version = 123;
    status.status.bank[0].buildTime = 0;
    status.status.bank[0].crc = 0xBEEF;
    status.status.bank[1].version = 205;
    status.status.bank[1].buildTime = 86400;
    status.status.runningBank = 1;
    Report(CMD_FW_STATUS, status);
    // Each event gives slot, bank, version, build time and the running bank, so the final 1 is the
    // same for both banks.
    EXPECT_EQ(m_events.Events(),
              (std::vector<std::string>{"bank 3 0 123 0 1", "bank 3 1 205 86400 1"}));
    EXPECT_TRUE(m_log.Contains("OnSocketEvent @CMD_FW_STATUS: id= 3"));
    EXPECT_TRUE(m_log.Contains("@CMD_FW_STATUS: bank[0] ver: 123, timestamp: 0, crc: 0xBEEF"));
    EXPECT_TRUE(m_log.Contains("running fw index=1"));
    // Time 0 prints as midnight on 1 January 1970, so the text is in UTC and does not depend on
    // the local zone. 86400 seconds is exactly one day later.
    EXPECT_TRUE(m_log.Contains("v.1.2.3 1970-01-01 00:00:00"));
    EXPECT_TRUE(m_log.Contains("v.2.0.5 1970-01-02 00:00:00"));
}

TEST_F(ProxyReportsTest, ShortPayloadsAreLoggedAndIgnored) {
    struct CCase {
        int type;
        int size;
    };
    // Sizes are those of the complete records; the loop sends one byte less, the longest payload
    // that still has to be refused.
    const CCase cases[] = {{CMD_CLIENT_ADD, 36},      {CMD_CONFIG, 120},
                           {CMD_FW_STATUS, 80},       {CMD_FW_PROGRESS, 28},
                           {CMD_CLIENT_CONNECTED, 8}, {CMD_CLIENT_REMOVE, 4}};
    // The short payloads are all zeros and so would name slot 0. With a device there, a removal
    // acted on by mistake would show in the registry size.
    Add(0, 42);
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.type);
        // Cleared for each case so that a message left from an earlier one cannot satisfy the
        // check.
        m_log.Clear();
        // The payload sits at the end of an allocation of its exact size,
        // so a read past it is caught by the address sanitizer.
        std::vector<uint8_t> bytes(static_cast<size_t>(c.size - 1), 0);
        m_reports.Handle(c.type, bytes.data(), static_cast<int>(bytes.size()));
        EXPECT_TRUE(m_log.Contains("payload of " + std::to_string(c.size - 1) +
                                   " bytes is shorter than " + std::to_string(c.size)))
            << testing::PrintToString(m_log.Lines());
    }
    EXPECT_EQ(m_registry.Size(), 1);
    EXPECT_TRUE(m_sent.empty());
}

TEST_F(ProxyReportsTest, SlotNumbersBeyondTheSlotRangeAreIgnored) {
    // The largest 32-bit value would be -1 if taken as signed. It must be refused as a slot and
    // logged as the unsigned 4294967295.
    Add(0xFFFFFFFF, 42);
    EXPECT_EQ(m_registry.Size(), 0);
    EXPECT_TRUE(m_log.Contains("slot index 4294967295 out of range"));
}

} // namespace
