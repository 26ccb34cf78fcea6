/*
 * Drives the preferences dialog inside a started station, with serial ports played by fake cable
 * terminals on files under the home directory. A test that needs settings writes them before
 * Start, opens CSettingsDialog on the main frame, sets its controls directly and sends the button
 * or checkbox events by hand. Typed values stay in the controls until OK, so the checks compare
 * saved settings, keyring, status bar and shown messages before and after it. The port probe and
 * the storing of the password finish later, through the event loop, which is why those tests wait
 * with RunUntil before they look at a result.
 */
#include "SettingsDialog.h"
#include "FakeCableTerminal.h"
#include "LogCapture.h"
#include "PrivateKeyring.h"
#include "StationFixture.h"
#include "TerminalsPage.h"
#include "control/UsbLink.h"
#include "protocol/PacketTypes.h"
#include "server/MtServer.h"
#include "server/TerminalCredentials.h"
#include "store/DatabasePassword.h"
#include "tests/server/TestTerminal.h"
#include "views/TrackSettings.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/config.h>
#include <wx/listbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>

namespace {

using EMode = CFakeCableTerminal::EMode;

class CSettingsDialogTest : public CStationFixture {
protected:
    void TearDown() override {
        // The fakes answer on files below m_home, so they are gone before the base fixture's own
        // teardown starts.
        m_devices.clear();
        CStationFixture::TearDown();
    }

    // A port's number is also its place in the UsbPortNames list, so the file "port4" is what the
    // dialog shows as COM4.
    std::string PortPath(int n) const { return m_home + "/port" + std::to_string(n); }
    // Ports 1 to 5 are the files PortPath names.
    std::string PortNamesSetting() const {
        std::string setting;
        for (int n = 1; n <= 5; ++n) {
            setting += PortPath(n) + ";";
        }
        // The text has no group header, so it has to stand ahead of the first "[...]" line of a
        // configuration; after one, the key would belong to that group.
        return "UsbPortNames=" + setting + "\n";
    }
    // The new fake is built before the slot lets go of an old one, so use a number once per test
    // or clear m_devices in between. The returned reference is valid until the slot is replaced or
    // cleared.
    CFakeCableTerminal& Attach(int n, EMode mode) {
        auto& slot = m_devices[n];
        slot = std::make_unique<CFakeCableTerminal>(PortPath(n), mode);
        return *slot;
    }
    // SetValue on a checkbox sends no event, so the state is set first and the event a user's
    // click would cause is sent after it. The id must be the one the dialog handles: the tests
    // pass 100 for the internal server, 101 for connecting at startup and 102 for autodetection.
    static void Click(wxWindow* window, int id, bool checked) {
        if (auto* box = dynamic_cast<wxCheckBox*>(window)) {
            box->SetValue(checked);
        }
        wxCommandEvent event(wxEVT_CHECKBOX, id);
        event.SetInt(checked ? 1 : 0);
        event.SetEventObject(window);
        window->GetEventHandler()->ProcessEvent(event);
    }
    // The event goes straight to the dialog, not through the button, so it arrives even while OK
    // is disabled. The keyring test below needs that for its second press.
    static void PressOk(CSettingsDialog& dialog) {
        wxCommandEvent event(wxEVT_BUTTON, wxID_OK);
        event.SetEventObject(dialog.FindWindow(wxID_OK));
        dialog.GetEventHandler()->ProcessEvent(event);
    }
    std::string StatusText() { return Frame()->GetStatusBar()->GetStatusText(0).ToStdString(); }
    std::vector<std::string> PortEntries(CSettingsDialog& dialog) {
        std::vector<std::string> entries;
        for (unsigned i = 0; i < dialog.m_serialPortList->GetCount(); ++i) {
            entries.push_back(dialog.m_serialPortList->GetString(i).ToStdString());
        }
        return entries;
    }
    int RestartNotices() {
        int count = 0;
        for (const CShownDialog& shown : m_dialogs.m_shown) {
            // The comparison adds 1 or 0, and the text must match exactly. The count covers what
            // was shown since m_shown was last cleared.
            count += shown.message == "Please note that the application restart is needed in "
                                      "order to apply this change.";
        }
        return count;
    }

    std::map<int, std::unique_ptr<CFakeCableTerminal>> m_devices;
};

TEST_F(CSettingsDialogTest, OkStoresTheTypedValuesAndCancelDiscardsThem) {
    WriteConfig("[GpsServer]\nName=proxy.example.net\nPort=4000\n"
                "[GpsServer/Database]\nHost name:=db.example.net\n");
    ASSERT_TRUE(Start());
    {
        // The block ends this dialog's life without OK, so the values typed into it must not turn
        // up in the saved settings or in the second dialog.
        CSettingsDialog dialog(Frame());
        EXPECT_EQ(dialog.GetTitle(), "Preferences");
        EXPECT_EQ(dialog.m_proxyHost->GetValue(), "proxy.example.net");
        EXPECT_EQ(dialog.m_proxyPort->GetValue(), "4000");
        // The configuration above sets neither this port nor the map host, so the dialog shows
        // their defaults.
        EXPECT_EQ(dialog.m_internalPort->GetValue(), "1244");
        // The database fields are reached by position. These tests use 0 for the host name, 1 for
        // the port, 3 for the user and 4 for the password, so a reordered form breaks them.
        EXPECT_EQ(dialog.m_dbFields[0]->GetValue(), "db.example.net");
        EXPECT_EQ(dialog.m_staticMapHost->GetValue(), "maps.googleapis.com");
        // The setting itself, whatever server the tests' environment names.
        EXPECT_EQ(dialog.m_tileServer->GetValue(), CTileSettings::kDefaultServer);
        EXPECT_TRUE(dialog.m_useTiles->GetValue());
        dialog.m_proxyHost->SetValue("typed.example.net");
        dialog.m_proxyPort->SetValue("5000");
    } // left with Cancel or the close box
    EXPECT_EQ(SavedValue("GpsServer", "Name"), "proxy.example.net");
    EXPECT_EQ(SavedValue("GpsServer", "Port"), "4000");

    CSettingsDialog dialog(Frame());
    EXPECT_EQ(dialog.m_proxyHost->GetValue(), "proxy.example.net");
    dialog.m_proxyHost->SetValue("typed.example.net");
    // The blanks around the port, the certificate path and the tile server check that OK trims: "
    // 5000 " is saved as "5000".
    dialog.m_proxyPort->SetValue(" 5000 ");
    dialog.m_internalPort->SetValue("1300");
    dialog.m_dbFields[3]->SetValue("tracker");
    dialog.m_dbCaFile->SetValue(" /etc/kovrin/db-ca.pem ");
    dialog.m_staticMapHost->SetValue("tiles.example.org");
    dialog.m_staticMapKey->SetValue("KEY-1");
    dialog.m_tileServer->SetValue(" https://tiles.example.org/{z}/{x}/{y}.png ");
    dialog.m_tileAttribution->SetValue("Example tiles");
    dialog.m_useTiles->SetValue(false);
    PressOk(dialog);
    EXPECT_EQ(SavedValue("GpsServer", "Name"), "typed.example.net");
    EXPECT_EQ(SavedValue("GpsServer", "Port"), "5000");
    EXPECT_EQ(SavedValue("GpsServer", "InternalServPort"), "1300");
    EXPECT_EQ(SavedValue("GpsServer/Database", "User:"), "tracker");
    // The host was loaded and not edited, so OK has to keep it while it stores the new user beside
    // it.
    EXPECT_EQ(SavedValue("GpsServer/Database", "Host name:"), "db.example.net");
    const DbParams params = CDatabaseSettings::Load(wxConfigBase::Get()).ToParams("pw");
    EXPECT_EQ(params.caFile, "/etc/kovrin/db-ca.pem");
    const CMapSettings maps = CMapSettings::Load(wxConfigBase::Get());
    EXPECT_EQ(maps.staticMapHost, "tiles.example.org");
    EXPECT_EQ(maps.staticMapKey, "KEY-1");
    EXPECT_EQ(maps.umpMapHost, "mapa.ump.waw.pl");
    const CTileSettings tiles = CTileSettings::Load(wxConfigBase::Get());
    EXPECT_EQ(tiles.server, "https://tiles.example.org/{z}/{x}/{y}.png");
    EXPECT_EQ(tiles.attribution, "Example tiles");
    EXPECT_FALSE(tiles.useTiles);
}

// One refused edit: type puts the bad value into an open dialog, and message is the exact text
// expected. The name becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores.
struct CRefusedValue {
    const char* name;
    std::function<void(CSettingsDialog&)> type;
    std::string message;
};

// GoogleTest finds this by argument lookup, so it has to share the row's namespace; without it a
// failure would print the row as raw bytes.
void PrintTo(const CRefusedValue& row, std::ostream* out) {
    *out << row.name;
}

class CRefusedValueTest : public CSettingsDialogTest,
                          public testing::WithParamInterface<CRefusedValue> {};

TEST_P(CRefusedValueTest, OkSaysWhichFieldAndStoresNothing) {
    WriteConfig("[GpsServer]\nName=proxy.example.net\nPort=4000\nInternalServPort=1300\n"
                "[GpsServer/Database]\nPort:=5432\n");
    ASSERT_TRUE(Start());
    // Taken after Start, so that anything startup itself writes does not count as a change made by
    // OK.
    const std::string before = ReadConfig();
    m_dialogs.m_shown.clear();
    CSettingsDialog dialog(Frame());
    // A valid edit in another field. If OK stored fields one by one as it checked them, this host
    // would reach the file before the bad value stopped it, and the final comparison would fail.
    dialog.m_staticMapHost->SetValue("tiles.example.org");
    GetParam().type(dialog);
    PressOk(dialog);
    ASSERT_EQ(m_dialogs.m_shown.size(), 1u);
    EXPECT_EQ(m_dialogs.m_shown[0].title, "Configuration error");
    EXPECT_EQ(m_dialogs.m_shown[0].message, GetParam().message);
    EXPECT_EQ(ReadConfig(), before);
}

// The rows probe both ends of the range and its type: 0 lies just below 1, 70000 lies above 65535,
// and "abc" is no number.
const std::string kProxyPort = "\"Proxy Server TCP port\" must be a number from 1 to 65535.";
const std::string kInternalPort = "\"Internal Server TCP port\" must be a number from 1 to 65535.";
const std::string kDbPort = "\"Database Port\" must be a number from 1 to 65535.";

INSTANTIATE_TEST_SUITE_P(
    Values, CRefusedValueTest,
    testing::Values(
        CRefusedValue{"ProxyPortZero", [](CSettingsDialog& d) { d.m_proxyPort->SetValue("0"); },
                      kProxyPort},
        CRefusedValue{"ProxyPortTooLarge",
                      [](CSettingsDialog& d) { d.m_proxyPort->SetValue("70000"); }, kProxyPort},
        CRefusedValue{"ProxyPortNotANumber",
                      [](CSettingsDialog& d) { d.m_proxyPort->SetValue("abc"); }, kProxyPort},
        CRefusedValue{"InternalPortZero",
                      [](CSettingsDialog& d) { d.m_internalPort->SetValue("0"); }, kInternalPort},
        CRefusedValue{"InternalPortTooLarge",
                      [](CSettingsDialog& d) { d.m_internalPort->SetValue("70000"); },
                      kInternalPort},
        CRefusedValue{"InternalPortNotANumber",
                      [](CSettingsDialog& d) { d.m_internalPort->SetValue("abc"); }, kInternalPort},
        CRefusedValue{"DatabasePortZero",
                      [](CSettingsDialog& d) { d.m_dbFields[1]->SetValue("0"); }, kDbPort},
        CRefusedValue{"DatabasePortTooLarge",
                      [](CSettingsDialog& d) { d.m_dbFields[1]->SetValue("70000"); }, kDbPort},
        CRefusedValue{"DatabasePortNotANumber",
                      [](CSettingsDialog& d) { d.m_dbFields[1]->SetValue("abc"); }, kDbPort},
        CRefusedValue{"EmptyProxyHostConnectedAtStartup",
                      [](CSettingsDialog& d) {
                          // One blank counts as an empty host. The refusal needs both edits: the
                          // next test saves an empty host without setting the startup box.
                          d.m_proxyHost->SetValue(" ");
                          d.m_connectAtStartup->SetValue(true);
                      },
                      "\"Proxy Server Host name\" must not be empty while \"Connect at "
                      "startup\" is set."}),
    [](const testing::TestParamInfo<CRefusedValue>& info) { return info.param.name; });

TEST_F(CSettingsDialogTest, AnEmptyDatabasePortAndAnEmptyProxyHostNotUsedAtStartupAreStored) {
    WriteConfig("[GpsServer/Database]\nPort:=5432\n");
    ASSERT_TRUE(Start());
    CSettingsDialog dialog(Frame());
    dialog.m_proxyHost->SetValue("");
    dialog.m_dbFields[1]->SetValue("");
    PressOk(dialog);
    EXPECT_TRUE(m_dialogs.m_shown.empty());
    EXPECT_EQ(SavedValue("GpsServer/Database", "Port:"), "");
    // The configuration above holds no proxy port; 3590 is the default that an untouched field is
    // saved with.
    EXPECT_EQ(SavedValue("GpsServer", "Port"), "3590");
}

TEST_F(CSettingsDialogTest, EnableRuleAndOneRestartNoticePerRun) {
    ASSERT_TRUE(Start());
    // The flag is static and outlives each dialog, so a test that ran earlier in this process may
    // have set it already.
    CSettingsDialog::s_restartNoticeShown = false;
    m_dialogs.m_shown.clear();
    CSettingsDialog dialog(Frame());
    EXPECT_TRUE(dialog.m_proxyHost->IsEnabled());
    EXPECT_FALSE(dialog.m_internalPort->IsEnabled());

    Click(dialog.m_useInternalServer, 100, true);
    EXPECT_FALSE(dialog.m_proxyHost->IsEnabled());
    EXPECT_FALSE(dialog.m_proxyPort->IsEnabled());
    EXPECT_FALSE(dialog.m_connectAtStartup->IsEnabled());
    EXPECT_TRUE(dialog.m_internalPort->IsEnabled());
    EXPECT_EQ(RestartNotices(), 1);
    ASSERT_FALSE(m_dialogs.m_shown.empty());
    EXPECT_EQ(m_dialogs.m_shown.back().title, "Message");

    Click(dialog.m_useInternalServer, 100, false);
    EXPECT_TRUE(dialog.m_proxyHost->IsEnabled());
    EXPECT_FALSE(dialog.m_internalPort->IsEnabled());
    Click(dialog.m_connectAtStartup, 101, true);
    // A third change of the internal server box, now in a second dialog, must add no notice, since
    // the flag belongs to the class and not to one dialog.
    CSettingsDialog another(Frame());
    Click(another.m_useInternalServer, 100, true);
    EXPECT_EQ(RestartNotices(), 1);
}

TEST_F(CSettingsDialogTest, AutodetectFindsTheCableTerminalWithoutBlockingTheWindow) {
    WriteConfig("UsbConnMode=1\nUsbAutodetect=1\n" + PortNamesSetting());
    // The other ports answer as another device would, at once: the fake
    // terminal answers from a thread of this busy process and may take longer
    // than a real cable's probe allows, so each port gets the hang guard.
    Attach(1, EMode::Stranger);
    Attach(3, EMode::Stranger);
    CFakeCableTerminal& terminal = Attach(4, EMode::Terminal);
    ASSERT_TRUE(Start());
    // Set before the dialog is built, because its constructor already starts the probe in this
    // configuration.
    App().m_usbCable->SetProbeAnswerWait(kHangGuardMs);
    CSettingsDialog dialog(Frame());
    EXPECT_TRUE(dialog.Probing());
    EXPECT_FALSE(dialog.m_autodetect->IsEnabled());
    // The window's loop runs while the ports are tried.
    int loopTurns = 0;
    // The first half of the condition is true on each call and just counts the turns. More than
    // one turn shows that the constructor returned before the probe was over.
    ASSERT_TRUE(RunUntil([&] { return ++loopTurns > 0 && !dialog.Probing(); }));
    EXPECT_GT(loopTurns, 1);
    // Ports 2 and 5 have no fake and are left out, while the strangers on 1 and 3 are listed
    // although they are not the terminal. COM4 is third, hence selection 2.
    EXPECT_EQ(PortEntries(dialog), (std::vector<std::string>{"COM1", "COM3", "COM4"}));
    EXPECT_EQ(dialog.m_serialPortList->GetSelection(), 2);
    EXPECT_FALSE(dialog.m_serialPortList->IsEnabled());
    EXPECT_EQ(StatusText(), "Device connected through USB cable");
    EXPECT_TRUE(App().m_usbDeviceFound);
    EXPECT_EQ(App().m_probedPorts, (std::vector<int>{1, 3, 4}));

    // No network session: the commands go over the cable.
    ASSERT_NE(dynamic_cast<CUsbLink*>(&App().TerminalLink()), nullptr);
    // One read over the cable asks for two records, configuration and then GPRS, so with the
    // earlier probe the terminal has received three requests.
    EXPECT_TRUE(App().TerminalLink().ReadConfig(0));
    ASSERT_TRUE(RunUntil([&] { return terminal.ReceivedTypes().size() >= 3; }));
    EXPECT_EQ(terminal.ReceivedTypes(),
              (std::vector<int>{USB_ID_PROBE, USB_ID_CONFIG_GET, USB_ID_GPRS_GET}));
}

TEST_F(CSettingsDialogTest, ProbeOutsideUsbModeAndWithoutATerminal) {
    WriteConfig(PortNamesSetting());
    Attach(2, EMode::Terminal);
    ASSERT_TRUE(Start());
    App().m_usbCable->SetProbeAnswerWait(kHangGuardMs);
    {
        CSettingsDialog dialog(Frame());
        EXPECT_FALSE(dialog.Probing());
        EXPECT_TRUE(dialog.m_serialPortList->IsEnabled());
        // Outside USB mode opening the dialog starts no probe, but ticking the box does. It must
        // have started by the time Click returns, or the wait below would end at once.
        Click(dialog.m_autodetect, 102, true);
        ASSERT_TRUE(RunUntil([&] { return !dialog.Probing(); }));
        // The terminal is found and reported in the status bar, yet the port list stays empty and
        // the commands do not move to the cable.
        EXPECT_TRUE(PortEntries(dialog).empty());
        EXPECT_FALSE(dialog.m_serialPortList->IsEnabled());
        EXPECT_EQ(StatusText(), "Device connected through USB cable");
        EXPECT_EQ(dynamic_cast<CUsbLink*>(&App().TerminalLink()), nullptr);
    }
    // Without its fake, port 2 no longer answers, so the same click now has to end in "not
    // connected" and reset the found flag.
    m_devices.clear();
    CSettingsDialog dialog(Frame());
    Click(dialog.m_autodetect, 102, true);
    ASSERT_TRUE(RunUntil([&] { return !dialog.Probing(); }));
    EXPECT_EQ(StatusText(), "Device not connected");
    EXPECT_FALSE(App().m_usbDeviceFound);
}

TEST_F(CSettingsDialogTest, ClosingWhileProbingLeavesNothingBehind) {
    WriteConfig("UsbAutodetect=1\n" + PortNamesSetting());
    // The probe's result comes back through the event loop, so it cannot
    // reach the dialog before the dialog is gone.
    Attach(1, EMode::Stranger);
    Attach(2, EMode::Terminal);
    ASSERT_TRUE(Start());
    App().m_usbCable->SetProbeAnswerWait(kHangGuardMs);
    { CSettingsDialog dialog(Frame()); }
    // UsbAutodetect=1 made the dialog probe as it opened. The application still learns the result,
    // but the status text is left alone because the dialog is gone.
    ASSERT_TRUE(RunUntil([&] { return App().m_usbDeviceFound; }));
    EXPECT_EQ(StatusText(), "");
}

TEST_F(CSettingsDialogTest, PasswordGoesToTheKeyringNeverToTheFile) {
    ASSERT_TRUE(EnsureUnlockedKeyring());
    // Storing an empty password removes the entry, as the lookup further down shows. It is done
    // first and last so that no password passes from one test to another.
    ASSERT_TRUE(StoreDatabasePassword("", nullptr));
    WriteConfig("[GpsServer/Database]\nPassword:=old-clear\n");
    ASSERT_TRUE(Start());
    {
        CSettingsDialog dialog(Frame());
        // With nothing in the keyring the clear text from the file is shown, and merely opening
        // the dialog moves nothing into the keyring.
        EXPECT_EQ(dialog.m_dbFields[4]->GetValue(), "old-clear");
        EXPECT_TRUE(dialog.m_dbFields[4]->HasFlag(wxTE_PASSWORD));
        dialog.m_dbFields[4]->SetValue("n3w-secret");
    }
    EXPECT_EQ(LookupDatabasePassword(nullptr), std::nullopt);

    CSettingsDialog dialog(Frame());
    dialog.m_dbFields[4]->SetValue("n3w-secret");
    PressOk(dialog);
    ASSERT_TRUE(RunUntil([&] { return !dialog.StoringPassword(); }));
    EXPECT_EQ(LookupDatabasePassword(nullptr), std::optional<std::string>("n3w-secret"));
    EXPECT_EQ(LoadDatabasePassword(wxConfigBase::Get()), "n3w-secret");
    // OK also has to take the old clear password out of the file, not just keep the new one from
    // being written there.
    EXPECT_EQ(ReadConfig().find("old-clear"), std::string::npos);
    EXPECT_EQ(ReadConfig().find("n3w-secret"), std::string::npos);
    EXPECT_EQ(LogText().find("n3w-secret"), std::string::npos);
    CSettingsDialog reopened(Frame());
    EXPECT_EQ(reopened.m_dbFields[4]->GetValue(), "n3w-secret");
    ASSERT_TRUE(StoreDatabasePassword("", nullptr));
}

TEST_F(CSettingsDialogTest, TheWindowAnswersWhileTheKeyringDoesNot) {
    ASSERT_TRUE(EnsureUnlockedKeyring());
    ASSERT_TRUE(StoreDatabasePassword("", nullptr));
    ASSERT_TRUE(Start());
    CSettingsDialog dialog(Frame());
    dialog.m_dbFields[4]->SetValue("slow-secret");
    dialog.m_proxyHost->SetValue("typed.example.net");
    wxWindow* ok = dialog.FindWindow(wxID_OK);
    {
        // The keyring stays silent while this object lives; the end of the block lets it answer
        // and the pending OK go on.
        CKeyringPause pause;
        ASSERT_TRUE(pause.Paused());
        PressOk(dialog);
        // OK has returned while the keyring answers nothing: the window's
        // loop turns, and nothing is stored before the keyring has the password.
        int loopTurns = 0;
        ASSERT_TRUE(RunUntil([&] { return ++loopTurns > 5; }));
        EXPECT_FALSE(ok->IsEnabled());
        // The password is stored first and the other settings after it, so the saved name is still
        // empty here.
        EXPECT_EQ(SavedValue("GpsServer", "Name"), "");
        // A second OK while the keyring is busy starts nothing more.
        PressOk(dialog);
    }
    ASSERT_TRUE(RunUntil([&] { return SavedValue("GpsServer", "Name") == "typed.example.net"; }));
    EXPECT_TRUE(ok->IsEnabled());
    EXPECT_EQ(LookupDatabasePassword(nullptr), std::optional<std::string>("slow-secret"));
    EXPECT_TRUE(m_dialogs.m_shown.empty());
    ASSERT_TRUE(StoreDatabasePassword("", nullptr));
}

TEST_F(CSettingsDialogTest, TerminalsPageDecidesWhoMayLogIn) {
    WriteConfig("[GpsServer]\nUseInternalServer=1\nInternalServPort=0\n");
    ASSERT_TRUE(Start());
    // Port 0 lets the system choose a free one; the value returned is the port the server really
    // listens on.
    const int port = App().m_server->WaitForListening(kHangGuardMs);
    ASSERT_GT(port, 0);
    CSettingsDialog dialog(Frame());
    CTerminalsPage& page = *dialog.m_terminalsPage;
    EXPECT_EQ(page.m_serials->GetCount(), 0u);

    page.m_serial->SetValue("4711");
    page.m_passPhrase->SetValue("pass-a");
    page.m_repeatPassPhrase->SetValue("pass-b");
    // Phrases that differ are refused and the field is emptied, so both have to be typed again
    // before the next try.
    EXPECT_FALSE(page.AddTerminal());
    EXPECT_EQ(page.m_passPhrase->GetValue(), "");
    page.m_passPhrase->SetValue("pass-a");
    page.m_repeatPassPhrase->SetValue("pass-a");
    // OK is not pressed in this test: adding and removing take effect for the running server at
    // once.
    ASSERT_TRUE(page.AddTerminal());
    ASSERT_EQ(page.m_serials->GetCount(), 1u);
    EXPECT_EQ(page.m_serials->GetString(0), "4711");
    EXPECT_EQ(page.m_result->GetLabel().find("pass-a"), wxString::npos);

    CTestTerminal admitted;
    ASSERT_TRUE(admitted.Connect(port));
    ASSERT_TRUE(admitted.SendLogin(4711, "pass-a"));
    EXPECT_EQ(admitted.ReadAck(kHangGuardMs), ACK_CODE_AUTH);
    admitted.Close();

    page.m_serials->SetSelection(0);
    ASSERT_TRUE(page.RemoveTerminal());
    EXPECT_EQ(page.m_serials->GetCount(), 0u);
    // The capture starts before the login is sent, so the refusal cannot be logged too early to be
    // seen. Serials are logged with six digits, 4711 as 004711.
    CTraceCapture trace;
    CTestTerminal refused;
    ASSERT_TRUE(refused.Connect(port));
    ASSERT_TRUE(refused.SendLogin(4711, "pass-a"));
    EXPECT_TRUE(RunUntil([&] { return trace.Contains("Login refused for serial 004711"); }));
    // A fresh object reads the credentials again from their default place, which shows that the
    // removal was stored and not just taken off the page.
    EXPECT_TRUE(CTerminalCredentials(CTerminalCredentials::DefaultPath()).List().empty());
}

} // namespace
