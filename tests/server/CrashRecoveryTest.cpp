// A station killed while terminals flood it: every fix it acknowledged, and
// every input alarm sent before it, is in gps.db exactly once, and a new station starts on the same
// folder without any step by hand.
#include "ServerTestSupport.h"

#include "protocol/PacketTypes.h"
#include "tests/store/ScopedWorkDir.h"

#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr char kPass[] = "crash-pass";
constexpr int kTerminals = 8;
constexpr int kGuardMs = 20000; // only guards against hangs

// kovrin_test_station in a child process.
class CStationProcess {
public:
    ~CStationProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
        CloseInput();
        if (m_output >= 0) {
            ::close(m_output);
        }
    }

    // Starts it on the folder; the port it listens on, or -1.
    int Start(const std::string& folder) {
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
            return -1;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        const std::string program = KOVRIN_TEST_STATION;
        char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(folder.c_str()),
                              nullptr};
        const int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        m_output = output[0];
        if (rc != 0) {
            m_pid = -1;
            return -1;
        }
        return ReadPort();
    }

    // Ends its standard input: the station stops cleanly.
    void CloseInput() {
        if (m_input >= 0) {
            ::close(m_input);
            m_input = -1;
        }
    }

    void Kill() { ::kill(m_pid, SIGKILL); }

    // The wait status once it has ended.
    int Wait() {
        int status = -1;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return status;
    }

private:
    int ReadPort() {
        std::string line;
        char c;
        pollfd pfd = {m_output, POLLIN, 0};
        while (line.find('\n') == std::string::npos && ::poll(&pfd, 1, kGuardMs) > 0 &&
               ::read(m_output, &c, 1) == 1) {
            line += c;
        }
        int port = -1;
        return std::sscanf(line.c_str(), "PORT %d", &port) == 1 ? port : -1;
    }

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
};

// Fix n of terminal t: its time tells both apart once stored.
uint32_t FixTime(int terminal, int n) {
    return static_cast<uint32_t>(1000000 * (terminal + 1) + n);
}

// Sends packets of five fixes, each after the ACK of the one before and
// after an alarm numbered as the packet, until stop is set or the
// connection ends; *acked counts the fixes acknowledged.
void Flood(int port, int terminal, const std::atomic<bool>& stop, std::atomic<int>* acked) {
    CTestTerminal link;
    if (!link.Connect(port) || !link.SendLogin(static_cast<uint32_t>(terminal + 1), kPass) ||
        link.ReadAck(kGuardMs) != ACK_CODE_AUTH) {
        return;
    }
    for (int n = 0; !stop; n += 5) {
        xIoAlarm_t alarm{};
        alarm.gpsWeek = 2000;
        alarm.input4 = static_cast<uint16_t>(n / 5);
        if (!link.Send(PACKET_ID_IO_ALARM, &alarm, sizeof alarm)) {
            return;
        }
        std::vector<xGpsFix_t> packet;
        for (int i = n; i < n + 5; ++i) {
            packet.push_back(MakeFix(FixTime(terminal, i)));
        }
        if (!link.SendFixes(packet) || link.ReadAck(kGuardMs) != ACK_CODE_FIX) {
            return;
        }
        *acked = n + 5;
    }
}

std::vector<uint32_t> Expected(int terminal, int count) {
    std::vector<uint32_t> times;
    for (int n = 0; n < count; ++n) {
        times.push_back(FixTime(terminal, n));
    }
    return times;
}

// The numbers of a terminal's stored alarms, in id order.
std::vector<int> StoredAlarmNumbers(uint32_t serial) {
    sqlite3* conn = nullptr;
    sqlite3_stmt* statement = nullptr;
    std::vector<int> numbers;
    const std::string query =
        "SELECT Input4 FROM io_alarms WHERE Serial = " + std::to_string(serial) + " ORDER BY id";
    if (sqlite3_open("gps.db", &conn) == SQLITE_OK &&
        sqlite3_prepare_v2(conn, query.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            numbers.push_back(sqlite3_column_int(statement, 0));
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(conn);
    return numbers;
}

std::vector<int> Numbers(size_t count) {
    std::vector<int> numbers;
    for (size_t n = 0; n < count; ++n) {
        numbers.push_back(static_cast<int>(n));
    }
    return numbers;
}

std::string IntegrityCheck() {
    sqlite3* conn = nullptr;
    sqlite3_stmt* statement = nullptr;
    std::string result;
    if (sqlite3_open("gps.db", &conn) == SQLITE_OK &&
        sqlite3_prepare_v2(conn, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    sqlite3_close(conn);
    return result;
}

} // namespace

TEST(CrashRecovery, AKilledStationLosesNoAcknowledgedFixAndStartsAgain) {
    CScopedWorkDir dir;
    {
        CTerminalCredentials credentials((dir.Path() / "terminals").string());
        for (int t = 0; t < kTerminals; ++t) {
            ASSERT_TRUE(credentials.Add(static_cast<uint32_t>(t + 1), kPass));
        }
    }
    std::vector<std::atomic<int>> acked(kTerminals);
    {
        CStationProcess station;
        const int port = station.Start(dir.Path().string());
        ASSERT_GT(port, 0);
        std::atomic<bool> stop{false};
        std::vector<std::thread> terminals;
        for (int t = 0; t < kTerminals; ++t) {
            terminals.emplace_back(Flood, port, t, std::cref(stop), &acked[t]);
        }
        // Killed in the middle of the flood, at no moment of its choosing.
        const bool flooding = WaitUntil(
            [&] {
                int total = 0;
                for (const auto& count : acked) {
                    total += count;
                }
                return total >= 5000;
            },
            kGuardMs);
        station.Kill();
        const int status = station.Wait();
        stop = true;
        for (std::thread& terminal : terminals) {
            terminal.join();
        }
        ASSERT_TRUE(flooding);
        ASSERT_TRUE(WIFSIGNALED(status));
    }

    EXPECT_EQ(IntegrityCheck(), "ok");
    for (int t = 0; t < kTerminals; ++t) {
        // Committed fixes whose ACK was on its way may be there too, but
        // every row is there once and in the order sent.
        const std::vector<uint32_t> stored = StoredFixTimes(static_cast<uint32_t>(t + 1));
        ASSERT_GE(stored.size(), static_cast<size_t>(acked[t])) << "terminal " << t;
        EXPECT_EQ(stored, Expected(t, static_cast<int>(stored.size()))) << "terminal " << t;
        // The alarm before each acknowledged packet was committed with it
        // or before it.
        const std::vector<int> alarms = StoredAlarmNumbers(static_cast<uint32_t>(t + 1));
        ASSERT_GE(alarms.size(), static_cast<size_t>(acked[t] / 5)) << "terminal " << t;
        EXPECT_EQ(alarms, Numbers(alarms.size())) << "terminal " << t;
    }

    // A new station on the same folder takes more, and stops cleanly.
    const size_t before = StoredFixTimes(1).size();
    CStationProcess station;
    const int port = station.Start(dir.Path().string());
    ASSERT_GT(port, 0);
    CTestTerminal terminal;
    ASSERT_TRUE(terminal.Connect(port));
    ASSERT_TRUE(terminal.SendLogin(1, kPass));
    ASSERT_EQ(terminal.ReadAck(kGuardMs), ACK_CODE_AUTH);
    std::vector<xGpsFix_t> packet;
    for (size_t n = before; n < before + 5; ++n) {
        packet.push_back(MakeFix(FixTime(0, static_cast<int>(n))));
    }
    ASSERT_TRUE(terminal.SendFixes(packet));
    ASSERT_EQ(terminal.ReadAck(kGuardMs), ACK_CODE_FIX);
    terminal.Close();
    station.CloseInput();
    const int status = station.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(StoredFixTimes(1), Expected(0, static_cast<int>(before + 5)));
}
