/*
 * Gives each server test its own world: a temporary HOME that is also the working directory, short
 * timings, and a server on a port the system picks. SetUp builds the surroundings, a test calls
 * StartServer and then LoggedInTerminal, and TearDown undoes it all in reverse dependency order.
 * The Stored functions read gps.db over their own read-only connection, so they see only what the
 * server has committed.
 */
#include "ServerTestSupport.h"

#include "protocol/PacketTypes.h"
#include "store/FixStatements.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>

CTempHome::CTempHome() {
    const char* previous = std::getenv("HOME");
    // An unset HOME is kept apart from an empty one, so the destructor can restore either exactly.
    m_hadPrevious = previous != nullptr;
    m_previous = m_hadPrevious ? previous : "";
    std::string pattern = (std::filesystem::temp_directory_path() / "kovrin-home-XXXXXX").string();
    // mkdtemp rewrites the X's in place, so pattern then holds the real folder name; the path
    // stays empty if it fails.
    m_path = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    ::setenv("HOME", m_path.c_str(), 1);
}

CTempHome::~CTempHome() {
    if (m_hadPrevious) {
        ::setenv("HOME", m_previous.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
}

void CRecordingEvents::Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(event);
}

std::vector<std::string> CRecordingEvents::Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

bool CRecordingEvents::Has(const std::string& event) {
    for (const auto& e : Events()) {
        if (e == event) {
            return true;
        }
    }
    return false;
}

int64_t NowMs() {
    using namespace std::chrono;
    // The steady clock ignores changes to the system time, so only differences between two results
    // mean anything.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const int64_t deadline = NowMs() + timeoutMs;
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // timeout of 0.
    while (!condition()) {
        if (NowMs() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

CServerTiming TestTiming() {
    // Fields not set here keep the defaults of CServerTiming.
    CServerTiming timing;
    timing.loginDeadlineMs = 10000;
    timing.inactivityMs = 10000;
    timing.loginPauseMs = 100;
    timing.acceptWaitMs = 200;
    timing.fullPauseMs = 50;
    timing.deadlineCheckMs = 100;
    timing.fixWriter.passPeriodMs = 200;
    timing.fixWriter.openRetryPauseMs = 10;
    return timing;
}

std::vector<uint32_t> StoredFixTimes(uint32_t serial) {
    std::vector<uint32_t> times;
    sqlite3* conn = nullptr;
    sqlite3_stmt* statement = nullptr;
    // strftime yields the Unix seconds as text and the cast makes them a number: 1970-01-01
    // 00:16:40 comes back as 1000.
    const std::string query = "SELECT CAST(strftime('%s', FixTime) AS INTEGER) FROM " +
                              FixTableName(serial) + " ORDER BY id";
    // Opening read-only never creates gps.db; a missing file or table just leaves the result
    // empty.
    if (sqlite3_open_v2("gps.db", &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(conn, query.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            times.push_back(static_cast<uint32_t>(sqlite3_column_int64(statement, 0)));
        }
    }
    // The statement must be finalized before its connection can close; both calls accept null, so
    // the failure paths share them.
    sqlite3_finalize(statement);
    sqlite3_close(conn);
    return times;
}

std::vector<std::string> StoredRejectedPackets() {
    std::vector<std::string> rows;
    sqlite3* conn = nullptr;
    sqlite3_stmt* statement = nullptr;
    // Serial 42, type 5 and the bytes 0A FF give "42|5|0aff".
    const char* query = "SELECT Serial || '|' || PacketType || '|' || lower(hex(Payload)) FROM "
                        "rejected_packets ORDER BY id";
    if (sqlite3_open_v2("gps.db", &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(conn, query, -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(conn);
    return rows;
}

void ServerFixture::SetUp() {
    m_home = std::make_unique<CTempHome>();
    m_previousDir = std::filesystem::current_path();
    // gps.db is a relative name, so the directory has to change before a server opens the store.
    std::filesystem::current_path(m_home->Path());
    m_trace = std::make_unique<CTraceCapture>();
    m_credentials = std::make_unique<CTerminalCredentials>(CTerminalCredentials::DefaultPath());
    ASSERT_TRUE(m_credentials->Add(kSerial, kPassPhrase));
    ASSERT_TRUE(m_credentials->Add(7, "seven"));
}

void ServerFixture::TearDown() {
    // The server goes first because it holds references to the credentials and the registry; it is
    // null if the test never made one or already reset it.
    if (m_server != nullptr) {
        m_server->Stop();
        m_server.reset();
    }
    m_trace.reset();
    m_credentials.reset();
    // Leaves the temporary folder before m_home deletes it.
    std::filesystem::current_path(m_previousDir);
    m_home.reset();
}

void ServerFixture::StartServer(const CServerTiming& timing,
                                const std::function<void(CMtServer&)>& configure) {
    m_server = std::make_unique<CMtServer>(m_registry, *m_credentials, &m_events, timing);
    ASSERT_TRUE(m_server->SetDb(&m_db));
    // Runs before Start because settings such as the slot count are refused afterwards. A failed
    // ASSERT inside configure returns only from configure, so the start still goes ahead.
    if (configure) {
        configure(*m_server);
    }
    ASSERT_EQ(m_server->Start(0), 0);
    m_port = m_server->WaitForListening(5000);
    ASSERT_GT(m_port, 0);
}

std::unique_ptr<CTestTerminal> ServerFixture::LoggedInTerminal(uint32_t serial,
                                                               const std::string& pass) {
    auto terminal = std::make_unique<CTestTerminal>();
    // ASSERT macros need a void function, so failures here are only recorded and the caller still
    // gets a non-null terminal, perhaps not logged in.
    EXPECT_TRUE(terminal->Connect(m_port));
    EXPECT_TRUE(terminal->SendLogin(serial, pass));
    EXPECT_EQ(terminal->ReadAck(5000), ACK_CODE_AUTH);
    return terminal;
}
