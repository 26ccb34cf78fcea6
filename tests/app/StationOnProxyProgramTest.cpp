// The real station on a real kovrin_proxy: the program runs as its own
// process on loopback, simulated terminals log in to it, and the window
// follows and commands them through its proxy link.
#include "ProgramProcess.h"
#include "StationFixture.h"
#include "control/ui/SwUpgradePanel.h"
#include "server/TerminalCredentials.h"
#include "server/TerminalLink.h"
#include "tools/sim/SimRunner.h"
#include "views/CommandIds.h"

#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace {

constexpr uint32_t kFirst = 8100;
constexpr char kPass[] = "e2e-pass";
constexpr char kKey[] = "e2e-station-key";

// Adds a proxy child process and a simulator thread to the fixture. Data runs from the simulated
// terminals through the proxy's terminal port and out of its station port to the window.
class CStationOnProxyProgramTest : public CStationFixture {
protected:
    void SetUp() override {
        CStationFixture::SetUp();
        const std::string credentials = m_home + "/proxy-terminals";
        CTerminalCredentials list(credentials);
        // Only serials 8100 and 8101 get credentials, so StartTerminals is meant for a count of at
        // most 2.
        for (uint32_t serial = kFirst; serial < kFirst + 2; ++serial) {
            ASSERT_TRUE(list.Add(serial, kPass));
        }
        const std::string settings = m_home + "/proxy.conf";
        // The stream is a temporary that closes with the statement, so the settings are complete
        // before the proxy reads them. Both ports are 0 and the chosen numbers come back through
        // ProxyPorts.
        std::ofstream(settings) << "data-folder = " << m_home << "/proxy-data\n"
                                << "credentials = " << credentials << "\n"
                                << "terminal-port = 0\nstation-port = 0\n"
                                << "access-key = " << kKey << "\n";
        // A file holding the access key is the service user's alone.
        ::chmod(settings.c_str(), 0600);
        std::filesystem::create_directory(m_home + "/proxy-data");
        m_proxy = std::make_unique<CProgramProcess>(
            KOVRIN_PROXY_PATH, std::vector<std::string>{"--settings", settings});
        int stationPort = 0;
        ASSERT_TRUE(m_proxy->ProxyPorts(m_terminalPort, stationPort)) << m_proxy->Output();

        // Written only now because the station port is not known until the proxy has started.
        WriteConfig("[GpsServer]\nUseInternalServer=0\nName=127.0.0.1\nPort=" +
                    std::to_string(stationPort) + "\nAccessKey=" + kKey + "\n");
        ASSERT_TRUE(Start());
        Command(ID_CONNECT);
        ASSERT_TRUE(RunUntil([&] { return Status() == "Connected"; })) << LogText();
    }

    // Terminals stop first, then the station, and the proxy last, so the station ends while its
    // link's other side still exists. StopTerminals also works when no terminals were started: the
    // thread is not joinable and m_sim is null.
    void TearDown() override {
        StopTerminals();
        CStationFixture::TearDown();
        m_proxy.reset();
    }

    void StartTerminals(int count) {
        CSimOptions options;
        options.port = static_cast<uint16_t>(m_terminalPort);
        options.count = count;
        options.firstSerial = kFirst;
        options.passPhrase = kPass;
        options.rate = 20;
        options.keepAliveSeconds = 0.2;
        options.alarmSeconds = 0;
        options.reconnectSeconds = 0.2;
        options.progress = false;
        m_sim = std::make_unique<CSimRunner>(options, CSimReport());
        std::string error;
        ASSERT_TRUE(m_sim->Resolve(error)) << error;
        // An earlier StopTerminals leaves the flag true, so it is cleared before the new thread
        // can read it.
        m_simStop = false;
        m_simThread = std::thread([this] { m_sim->Run(m_simStop); });
    }

    // The terminals' connections close with their runner.
    void StopTerminals() {
        m_simStop = true;
        // The thread uses m_sim, so it must be joined before the runner is destroyed.
        if (m_simThread.joinable()) {
            m_simThread.join();
        }
        m_sim.reset();
    }

    // Needs a live runner: call it only between StartTerminals and StopTerminals, as m_sim is null
    // otherwise.
    CSimCounts Counts() { return m_sim->Stats().Counts(); }
    std::string Status() { return Frame()->m_statusBar->GetStatusText(1).ToStdString(); }

    // The list's rows, in any order: slots go to terminals as they log in.
    testing::AssertionResult ListShows(std::vector<std::string> rows) {
        // Both sides are sorted, so only the set of rows matters, though duplicates still count.
        // ListRows leaves out offline terminals, so an empty expectation means that none is
        // online.
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> shown;
        if (RunUntil(
                [&] {
                    // Kept outside the lambda so that a timeout can report the last rows seen.
                    shown = ListRows();
                    std::sort(shown.begin(), shown.end());
                    return shown == rows;
                },
                15000)) {
            return testing::AssertionSuccess();
        }
        std::string text;
        for (const std::string& row : shown) {
            text += row + " ";
        }
        return testing::AssertionFailure() << "the list shows: " << text;
    }

    std::unique_ptr<CProgramProcess> m_proxy;
    int m_terminalPort = 0;
    std::unique_ptr<CSimRunner> m_sim;
    std::atomic<bool> m_simStop{false};
    std::thread m_simThread;
};

// Presses an enabled button; a disabled one fails the test.
void Press(wxButton* button) {
    // A failed ASSERT leaves only this function; the calling test goes on and fails in the end.
    ASSERT_TRUE(button->IsEnabled()) << button->GetLabel();
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

// 1000 bytes with the trailer of an image of version 2.0.5.
std::string WriteImage(const std::string& path) {
    std::vector<char> image(1000);
    for (size_t i = 0; i < image.size(); ++i) {
        // A repeatable pattern that wraps at a byte: index 8 gives 255, index 9 gives 286, stored
        // as 30.
        image[i] = static_cast<char>(i * 31 + 7);
    }
    // The trailer is the last 128 bytes, so it starts at offset 1000 - 128 = 872.
    char* trailer = image.data() + image.size() - 128;
    std::memset(trailer, 0, 128);
    const uint16_t version = 205;
    std::memcpy(trailer, &version, 2);
    const char description[] = "Tracker firmware\nBuild host OS: Linux";
    // The text lands at file offset 880, and sizeof includes its terminating zero.
    std::memcpy(trailer + 8, description, sizeof description);
    std::ofstream(path, std::ios::binary).write(image.data(), image.size());
    return path;
}

TEST_F(CStationOnProxyProgramTest, TerminalsComeAndGoAndRebootReachesThem) {
    StartTerminals(2);
    ASSERT_TRUE(ListShows({"008100", "008101"})) << m_proxy->Output();

    // The terminal restarts, leaves and logs in again.
    const long logins = Counts().logins;
    // The login count is taken before the command; read afterwards, it could already include the
    // new login and the wait would never end.
    ASSERT_TRUE(App().TerminalLink().Reboot(kFirst + 1));
    ASSERT_TRUE(RunUntil([&] { return Counts().reboots == 1 && Counts().logins > logins; }));
    EXPECT_TRUE(ListShows({"008100", "008101"}));

    StopTerminals();
    EXPECT_TRUE(ListShows({})) << m_proxy->Output();
    // Terminals leaving must not disturb the station's own link to the proxy.
    EXPECT_EQ(Status(), "Connected");
}

TEST_F(CStationOnProxyProgramTest, FirmwareUploadFromTheUpgradePageCompletes) {
    StartTerminals(1);
    ASSERT_TRUE(ListShows({"008100"})) << m_proxy->Output();
    CSwUpgradePanel* upgrade = Frame()->m_upgradePanel;
    upgrade->SetSelectedTerminal(kFirst);
    upgrade->ChooseFile(WriteImage(m_home + "/fw.bin"));
    Press(upgrade->m_uploadButton);
    // Checked without waiting: the press is handled synchronously, so the label has to be set by
    // then.
    EXPECT_EQ(upgrade->m_statusText->GetLabel(), "Uploading file: fw.bin");

    // The image travels through the program, the terminal checks it and
    // the program reports it complete.
    ASSERT_TRUE(RunUntil([&] { return upgrade->m_upgradeButton->IsEnabled(); }, 15000))
        << m_proxy->Output();
    EXPECT_EQ(upgrade->m_statusText->GetLabel(),
              "Ready to upgrade, press Upgrade to start Flash rewrite.");
    // Exactly one complete image and no checksum failure, so a transfer that succeeded only on a
    // second try fails here.
    EXPECT_EQ(Counts().imagesComplete, 1);
    EXPECT_EQ(Counts().imageCrcFailures, 0);

    Press(upgrade->m_upgradeButton);
    // The rewrite is counted on the simulator's thread, so it is awaited and not read at once.
    EXPECT_TRUE(RunUntil([&] { return Counts().flashRewrites == 1; }));
}

} // namespace
