// The station as a process of its own, ended by a stop signal: it ends as
// through the tray's "&Exit", with exit status 0, every acknowledged fix in
// gps.db and the instance lock free for the next start.
#include "Ports.h"
#include "StationFixture.h"
#include "XServer.h"
#include "protocol/PacketTypes.h"
#include "server/TerminalCredentials.h"
#include "store/FixStatements.h"
#include "tests/server/TestTerminal.h"

#include <sqlite3.h>

#include <csignal>
#include <ostream>
#include <sys/wait.h>

namespace {
constexpr uint32_t kSerial = 4101;
constexpr char kPassPhrase[] = "stop-signal";
// Twelve fixes: fewer than the fix writer waits for, so only the stop
// stores them.
constexpr int kPackets = 3;
constexpr int kFixesPerPacket = 4;
constexpr int kGuardMs = 20000; // only guards against a hang

struct CSignalCase {
    int signal;
    bool repeat; // sent again once the stop has closed the terminal's connection
};

void PrintTo(const CSignalCase& c, std::ostream* os) {
    *os << sigabbrev_np(c.signal) << (c.repeat ? " twice" : "");
}

// Rows of the terminal's fix table; -1 when there is no such table.
int StoredFixes(const std::string& path) {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        const std::string query = "SELECT COUNT(*) FROM " + FixTableName(kSerial);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            count = sqlite3_column_int(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

class CStationProcessTest : public CStationFixture,
                            public testing::WithParamInterface<CSignalCase> {
protected:
    void SetUp() override {
        CStationFixture::SetUp();
        m_port = UnassignedPort();
        WriteConfig("[GpsServer]\nUseInternalServer=1\nInternalServPort=" + std::to_string(m_port) +
                    "\n");
        CTerminalCredentials credentials(CTerminalCredentials::DefaultPath());
        ASSERT_TRUE(credentials.Add(kSerial, kPassPhrase));
    }

    // Starts the station from the test's folder and connects the terminal
    // once it listens.
    bool StartStation(CChildProcess& station) {
        return station.Start({KOVRIN_SERVER_EXE}, {"HOME=" + m_home}, m_home + "/station.err") &&
               RunUntil([&] { return !station.Running() || m_terminal.Connect(m_port); },
                        kGuardMs) &&
               m_terminal.IsConnected();
    }

    // The exit status, -1 when the station did not end in time.
    int WaitStatus(CChildProcess& station) {
        int status = 0;
        return station.WaitExit(kGuardMs, &status) ? status : -1;
    }

    int m_port = 0;
    CTestTerminal m_terminal;
};

TEST_P(CStationProcessTest, StopSignalEndsTheStationCleanly) {
    const int signal = GetParam().signal;
    CChildProcess station;
    ASSERT_TRUE(StartStation(station));
    ASSERT_TRUE(m_terminal.SendLogin(kSerial, kPassPhrase));
    ASSERT_EQ(m_terminal.ReadAck(kGuardMs), ACK_CODE_AUTH);
    for (int packet = 0; packet < kPackets; ++packet) {
        std::vector<xGpsFix_t> fixes;
        for (int i = 0; i < kFixesPerPacket; ++i) {
            fixes.push_back(MakeFix(static_cast<uint32_t>(1000 + packet * kFixesPerPacket + i)));
        }
        ASSERT_TRUE(m_terminal.SendFixes(fixes));
        ASSERT_EQ(m_terminal.ReadAck(kGuardMs), ACK_CODE_FIX);
    }

    ASSERT_EQ(kill(station.Pid(), signal), 0);
    if (GetParam().repeat) {
        // The server has begun to stop; the fix writer's last pass is ahead.
        ASSERT_TRUE(m_terminal.WaitClosed(kGuardMs));
        kill(station.Pid(), signal);
    }
    const int status = WaitStatus(station);
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(StoredFixes(m_home + "/gps.db"), kPackets * kFixesPerPacket);

    // A refused second start would show a message box and never listen.
    CChildProcess next;
    ASSERT_TRUE(StartStation(next));
    ASSERT_EQ(kill(next.Pid(), SIGTERM), 0);
    const int nextStatus = WaitStatus(next);
    EXPECT_TRUE(WIFEXITED(nextStatus) && WEXITSTATUS(nextStatus) == 0) << "status " << nextStatus;
    EXPECT_EQ(StoredFixes(m_home + "/gps.db"), kPackets * kFixesPerPacket);
}

INSTANTIATE_TEST_SUITE_P(Signals, CStationProcessTest,
                         testing::Values(CSignalCase{SIGTERM, false}, CSignalCase{SIGINT, false},
                                         CSignalCase{SIGHUP, false}, CSignalCase{SIGTERM, true},
                                         CSignalCase{SIGINT, true}, CSignalCase{SIGHUP, true}),
                         [](const testing::TestParamInfo<CSignalCase>& info) {
                             return std::string(sigabbrev_np(info.param.signal)) +
                                    (info.param.repeat ? "Twice" : "Once");
                         });
} // namespace
