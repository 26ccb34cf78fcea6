// The station with "Host name:" set: its terminals' fixes go to that
// PostgreSQL server and the "GPS track" page reads them from there; a
// refused login is said in the log and the status bar while the window goes
// on answering. The preferences keep "Use SSL connections only".
#include "PgCluster.h"
#include "PrivateKeyring.h"
#include "SettingsDialog.h"
#include "StationFixture.h"
#include "StoreUnderTest.h"
#include "protocol/PacketTypes.h"
#include "server/MtServer.h"
#include "server/TerminalCredentials.h"
#include "store/DatabasePassword.h"
#include "tests/server/TestTerminal.h"
#include "views/GpsFixCtrl.h"
#include "views/GpsFixPanel.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/statusbr.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace {

constexpr uint32_t kSerial = 4242;

class CPgStationTest : public CStationFixture {
protected:
    // Starts the station with its internal server and the fix store on the
    // test cluster's database, logging in with this password; beforeStart
    // runs just before.
    void StartOnPostgres(
        const std::string& password, int& port, const std::function<void()>& beforeStart = [] {}) {
        ASSERT_TRUE(SharedPgCluster().Running()) << SharedPgCluster().Error();
        m_params = SharedPgCluster().NewDatabase();
        ASSERT_FALSE(m_params.database.empty());
        ASSERT_TRUE(StoreDatabasePassword(password, nullptr));
        CTerminalCredentials credentials(CTerminalCredentials::DefaultPath());
        ASSERT_TRUE(credentials.Add(kSerial, "pass"));
        WriteConfig("[GpsServer]\nUseInternalServer=1\nInternalServPort=0\n"
                    "[GpsServer/Database]\nHost name:=" +
                    m_params.host + "\nPort:=" + m_params.port +
                    "\nDatabase name:=" + m_params.database + "\nUser:=" + m_params.user + "\n");
        beforeStart();
        ASSERT_TRUE(Start());
        port = App().m_server->WaitForListening(kHangGuardMs);
        ASSERT_GT(port, 0);
    }

    void TearDown() override {
        CStationFixture::TearDown();
        StoreDatabasePassword("", nullptr);
    }

    DbParams m_params;
};

std::vector<xGpsFix_t> ThreeFixes() {
    return {{100, 52.2297f, 21.0122f, 80, 3, 0},
            {101, 52.2298f, 21.0123f, 81, 3, 0},
            {102, 52.2299f, 21.0124f, 82, 3, 0}};
}

// Logs the terminal in on the station's port and sends its three fixes.
void SendThreeFixes(CTestTerminal& terminal, int port) {
    ASSERT_TRUE(terminal.Connect(port));
    ASSERT_TRUE(terminal.SendLogin(kSerial, "pass"));
    ASSERT_EQ(terminal.ReadAck(kHangGuardMs), ACK_CODE_AUTH);
    ASSERT_TRUE(terminal.SendFixes(ThreeFixes()));
}

// The page waits at most 100 ms for its connection; the operator (here the
// test) asks again while it is still on its way.
bool ShowsTheThreeFixes(CGpsFixPanel& page) {
    return RunUntil([&] {
        if (page.IsLoading()) {
            return false;
        }
        if (page.FixCtrl()->GetItemCount() == 3) {
            return true;
        }
        page.LoadFixes(kSerial, false);
        return false;
    });
}

} // namespace

TEST_F(CPgStationTest, FixesGoToTheServerAndTheTrackPageShowsThem) {
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartOnPostgres(CPgCluster::kPassword, port));
    CTestTerminal terminal;
    ASSERT_NO_FATAL_FAILURE(SendThreeFixes(terminal, port));
    // Acknowledged once committed on the server.
    ASSERT_EQ(terminal.ReadAck(kHangGuardMs), ACK_CODE_FIX);
    EXPECT_FALSE(std::filesystem::exists("gps.db"));

    CGpsFixPanel* page = Frame()->m_fixPanel;
    ASSERT_TRUE(ShowsTheThreeFixes(*page));
    EXPECT_EQ(page->FixCtrl()->GetItemText(0, 0), "1970-01-01 00:01:40");
    EXPECT_EQ(page->FixCtrl()->GetItemText(2, 1), "52.229900");
    ASSERT_EQ(page->TerminalChoice()->GetCount(), 1u);
    EXPECT_EQ(page->TerminalChoice()->GetString(0), "004242");
}

// The database password is asked of the keyring by the store's first
// connection, on the thread that connects: a keyring waiting for a person to
// unlock it holds up the store and the track page's read, never the window.
TEST_F(CPgStationTest, AKeyringThatDoesNotAnswerHoldsUpTheStoreNotTheWindow) {
    int port = 0;
    std::unique_ptr<CKeyringPause> pause;
    ASSERT_NO_FATAL_FAILURE(StartOnPostgres(CPgCluster::kPassword, port,
                                            [&] { pause = std::make_unique<CKeyringPause>(); }));
    ASSERT_TRUE(pause->Paused());
    CGpsFixPanel* page = Frame()->m_fixPanel;
    page->LoadFixes(kSerial, false);
    // The window's loop turns while the keyring answers nothing.
    int loopTurns = 0;
    ASSERT_TRUE(RunUntil([&] { return ++loopTurns > 5; }));
    EXPECT_TRUE(page->IsLoading());
    pause->Resume();

    CTestTerminal terminal;
    ASSERT_NO_FATAL_FAILURE(SendThreeFixes(terminal, port));
    // Committed with the keyring's password.
    ASSERT_EQ(terminal.ReadAck(kHangGuardMs), ACK_CODE_FIX);
    ASSERT_TRUE(ShowsTheThreeFixes(*page));
    EXPECT_EQ(LogText().find("Keyring:"), std::string::npos);
}

TEST_F(CPgStationTest, AWrongPasswordIsShownAndNoFixIsAcknowledged) {
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartOnPostgres("wrong", port));
    CTestTerminal terminal;
    ASSERT_NO_FATAL_FAILURE(SendThreeFixes(terminal, port));
    const std::string reason = "password authentication failed for user \"kovrin\"";
    // The window goes on answering while the writer is refused.
    ASSERT_TRUE(RunUntil([&] {
        return Frame()->m_statusBar->GetStatusText(0).utf8_string().find(reason) !=
               std::string::npos;
    }));
    EXPECT_EQ(Frame()->m_statusBar->GetStatusText(0).rfind("Fix store unavailable: ", 0), 0u);
    EXPECT_NE(LogText().find("the fix store refuses writes"), std::string::npos);
    EXPECT_NE(LogText().find(reason), std::string::npos);
    // The writer says so only after a pass with the fixes was refused, and
    // the password stays wrong: no ACK has come, nor can one.
    EXPECT_EQ(terminal.ReadAck(0), -1);
}

TEST_F(CPgStationTest, ThePreferencesKeepUseSslConnectionsOnly) {
    ASSERT_TRUE(Start());
    {
        CSettingsDialog dialog(Frame());
        EXPECT_FALSE(dialog.m_dbSslOnly->GetValue());
        dialog.m_dbSslOnly->SetValue(true);
        wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
        ok.SetEventObject(dialog.FindWindow(wxID_OK));
        dialog.GetEventHandler()->ProcessEvent(ok);
    }
    EXPECT_EQ(SavedValue("GpsServer/Database", "SslOnly"), "1");
    CSettingsDialog dialog(Frame());
    EXPECT_TRUE(dialog.m_dbSslOnly->GetValue());
}
