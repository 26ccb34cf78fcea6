// The station as a client of a proxy server: a fake proxy on loopback (real
// TCP) and the real window under the virtual X server.
#include "FakeProxy.h"
#include "ProxyConnection.h"
#include "StationFixture.h"
#include "XServer.h"
#include "protocol/PacketTypes.h"
#include "protocol/Records.h"
#include "proxylink/SocketClient.h"
#include "server/TerminalLink.h"
#include "views/CommandIds.h"
#include "views/DevListCtrl.h"

#include <wx/config.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Runs the station against a CFakeProxy in one process. The helpers that wait poll the proxy
// inside the RunUntil predicate, so the proxy's end gets its turn at every check. Helpers that
// return bool leave it to the caller to choose between ASSERT and EXPECT.
class CProxyLinkTest : public CStationFixture {
protected:
    // The extra text follows the Port line directly, so its keys land in [GpsServer] and each must
    // end with a newline. An ASSERT in here leaves only this helper, which is why callers wrap it
    // in ASSERT_NO_FATAL_FAILURE.
    void StartWith(const CFakeProxy& proxy, const std::string& extra = std::string()) {
        WriteConfig("[GpsServer]\nName=127.0.0.1\nPort=" + std::to_string(proxy.Port()) + "\n" +
                    extra);
        ASSERT_TRUE(Start());
    }

    // Waits until the station is connected and has said HELLO.
    bool Connected(CFakeProxy& proxy) {
        // Any frame satisfies this; tests that care about its type look at m_frames[0] themselves.
        // The status text is part of the condition because the proxy can see the connection before
        // the window has reported it.
        return RunUntil([&] {
            proxy.Poll();
            return proxy.HasStation() && !proxy.m_frames.empty() && Status() == "Connected";
        });
    }

    // ID_CONNECT is a toggle: sent while connected, it disconnects. Call this only on a station
    // that is not connected.
    void Connect(CFakeProxy& proxy) {
        Command(ID_CONNECT);
        ASSERT_TRUE(Connected(proxy)) << LogText();
    }

    // Field 1 holds the connection state; messages about refused commands appear in field 0.
    std::string Status() { return Frame()->m_statusBar->GetStatusText(1).ToStdString(); }
    std::string ConnectLabel() { return MenuItem(ID_CONNECT)->GetItemLabelText().ToStdString(); }

    // Reports a terminal as the proxy would. The total is derived from the slot, so it matches the
    // number of terminals only when slots are filled upwards from 0: slot 5 on its own still
    // announces 6. The zeroed record ends the pass phrase, whose terminator is not copied.
    static void AddTerminal(CFakeProxy& proxy, uint32_t slot, uint32_t serial) {
        xProxyClientAdd_t add = {};
        add.slot = slot;
        add.totalCount = slot + 1;
        add.auth.serial = serial;
        std::memcpy(add.auth.passPhrase, "secret", 6);
        ASSERT_TRUE(proxy.Send(CMD_CLIENT_ADD, &add, sizeof add));
    }

    // The whole list must match, order included. Rows come sorted by serial, not by slot, and an
    // empty vector waits until no online terminal is listed.
    bool ListShows(CFakeProxy& proxy, const std::vector<std::string>& rows) {
        return RunUntil([&] {
            proxy.Poll();
            return ListRows() == rows;
        });
    }

    // The first frame of this type the station has sent on this connection.
    bool SentFrame(CFakeProxy& proxy, int type, CProxyFrame& out) {
        // The search starts at the oldest frame, so asking twice for one type yields the same
        // frame again. The match is copied out because later polls may add to m_frames.
        return RunUntil([&] {
            proxy.Poll();
            for (const CProxyFrame& frame : proxy.m_frames) {
                if (frame.type == type) {
                    out = frame;
                    return true;
                }
            }
            return false;
        });
    }

    // Counts matches in a single snapshot of the log. It looks for a plain substring, so "size= 3"
    // would also match "size= 30", and the search moves on by one character, so overlapping
    // matches count separately.
    int Count(const std::string& text) {
        const std::string log = LogText();
        int count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++count;
        }
        return count;
    }
};

// With no Name key the command must end in the warning, before any connection attempt. The port is
// the fake proxy's own, so a stray attempt on loopback would have somewhere to arrive.
TEST_F(CProxyLinkTest, EmptyHostNameAsksForTheSettingAndTouchesNoSocket) {
    CFakeProxy proxy;
    WriteConfig("[GpsServer]\nPort=" + std::to_string(proxy.Port()) + "\n");
    ASSERT_TRUE(Start());
    Command(ID_CONNECT);
    ASSERT_TRUE(RunQueued());
    EXPECT_TRUE(proxy.NoStationBeforeMarker());
    // Must stop the test on failure, as the next checks index the first dialog.
    ASSERT_EQ(m_dialogs.m_shown.size(), 1u);
    EXPECT_EQ(m_dialogs.m_shown[0].title, "Configuration error");
    EXPECT_EQ(m_dialogs.m_shown[0].message, "Name of the Gps Proxy Server is not set. Please "
                                            "configure it\nin Settings->Database server menu.");
    EXPECT_TRUE(m_dialogs.m_shown[0].style & wxICON_WARNING);
    EXPECT_EQ(proxy.Accepted(), 0);
    // The state field is still empty rather than "Disconnected", which is what an attempt that was
    // made and failed leaves behind.
    EXPECT_EQ(Status(), "");
    EXPECT_EQ(Count("Trying to connect"), 0);
}

TEST_F(CProxyLinkTest, NobodyListeningGivesTheConnectionErrorWithHostAndPort) {
    // Lives until the end of the test, so the port stays under its control while the station tries
    // it.
    const CRefusingPort refusing;
    const int port = refusing.Port();
    ASSERT_GT(port, 0);
    WriteConfig("[GpsServer]\nName=127.0.0.1\nPort=" + std::to_string(port) + "\n");
    ASSERT_TRUE(Start());
    Command(ID_CONNECT);
    // Checked before the test waits for anything: the attempt is logged when the command is given,
    // not when its outcome is known.
    EXPECT_TRUE(Count("Trying to connect (timeout = 10 sec) ...") == 1);
    ASSERT_TRUE(RunUntil([&] { return !m_dialogs.m_shown.empty(); }));
    EXPECT_EQ(m_dialogs.m_shown[0].title, "Connection Error");
    EXPECT_EQ(m_dialogs.m_shown[0].message,
              "Failed trying connect to 127.0.0.1:" + std::to_string(port) + "...\n");
    EXPECT_TRUE(m_dialogs.m_shown[0].style & wxICON_ERROR);
    EXPECT_TRUE(RunUntil([&] { return Status() == "Disconnected"; }));
    EXPECT_EQ(ConnectLabel(), "Connect to proxy server");
    // The button has to be usable again after the failure, or the operator could not retry.
    EXPECT_TRUE(Frame()->m_toolBar->GetToolEnabled(ID_CONNECT));
    EXPECT_EQ(App().m_proxyConnection->State(), CProxyConnection::EState::Disconnected);
}

// Goes through a name that resolves and then one that cannot: the .invalid domain is reserved and
// never exists. The second name is written while the station runs, so the test also relies on each
// connect command reading the settings anew.
TEST_F(CProxyLinkTest, HostNamesAreResolvedWithoutHoldingTheWindow) {
    CFakeProxy proxy;
    WriteConfig("[GpsServer]\nName=localhost\nPort=" + std::to_string(proxy.Port()) + "\n");
    ASSERT_TRUE(Start());
    Connect(proxy);
    // The station is connected here, so the same command now disconnects it.
    Command(ID_CONNECT);
    ASSERT_TRUE(RunUntil([&] { return Status() == "Disconnected"; }));
    wxConfigBase::Get()->Write("/GpsServer/Name", "no-such-host.invalid");
    Command(ID_CONNECT);
    ASSERT_TRUE(RunUntil([&] { return !m_dialogs.m_shown.empty(); }));
    EXPECT_EQ(m_dialogs.m_shown[0].message, "Failed trying connect to no-such-host.invalid:" +
                                                std::to_string(proxy.Port()) + "...\n");
    // Still the one connection made through localhost; the failed lookup must not fall back to the
    // earlier address.
    EXPECT_EQ(proxy.Accepted(), 1);
}

TEST_F(CProxyLinkTest, HelloComesFirstAndDisconnectEmptiesTheList) {
    CFakeProxy proxy;
    ASSERT_NO_FATAL_FAILURE(StartWith(proxy));
    Connect(proxy);
    xProxyHello_t hello = {};
    // The value is spelt out instead of using kProxyHelloMagic, so a change to that constant fails
    // here. The other bytes stay zero because no access key is configured.
    hello.magic = 0xFFFFFFFF;
    const std::vector<uint8_t> helloFrame = FrameBytes(CMD_HELLO, &hello, sizeof hello);
    // Keeps std::equal from reading past the end of the received bytes.
    ASSERT_GE(proxy.m_bytes.size(), helloFrame.size());
    EXPECT_TRUE(std::equal(helloFrame.begin(), helloFrame.end(), proxy.m_bytes.begin()));
    EXPECT_EQ(ConnectLabel(), "Disconnect from proxy server");
    EXPECT_EQ(Count("OnSocketEvent: CONNECTION  127.0.0.1:" + std::to_string(proxy.Port())), 1);

    AddTerminal(proxy, 0, 42);
    AddTerminal(proxy, 1, 43);
    AddTerminal(proxy, 2, 44);
    ASSERT_TRUE(ListShows(proxy, {"000042", "000043", "000044"}));
    // A report for a known slot replaces its entry.
    AddTerminal(proxy, 1, 99);
    ASSERT_TRUE(ListShows(proxy, {"000042", "000044", "000099"}));
    // The device list has one entry per slot, so it holds 3 while the window lists 4 terminals,
    // the replaced one included.
    EXPECT_EQ(App().m_deviceList.Size(), 3);
    // The terminal it replaced stays listed, offline.
    EXPECT_EQ(AllListRows(), (std::vector<std::string>{"000042", "000043", "000044", "000099"}));
    // Row 1 is serial 43, whose slot was taken over by 99. Calling rfind with position 0 tests for
    // a prefix; the time after it varies.
    EXPECT_EQ(AllListRows(CDevListCtrl::kStateColumn)[1].rfind("offline since ", 0), 0u);

    Command(ID_CONNECT);
    EXPECT_TRUE(ListShows(proxy, {}));
    // Every terminal the proxy reported stays listed, offline.
    EXPECT_TRUE(RunUntil([&] {
        const std::vector<std::string> states = AllListRows(CDevListCtrl::kStateColumn);
        // The size is checked first because all_of is true for an empty range, which would let a
        // list that lost its rows pass.
        return states.size() == 4 && std::all_of(states.begin(), states.end(), [](auto& state) {
                   return state.rfind("offline since ", 0) == 0;
               });
    }));
    EXPECT_EQ(App().m_deviceList.Size(), 0);
    // The disconnect logs how many entries it found and then removes slots 0, 1 and 2, each
    // exactly once.
    EXPECT_EQ(Count("size= 3"), 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Count("REMOVED device list item " + std::to_string(i)), 1);
    }
    // Waits for both ends: the proxy has to see the connection close and the window has to say so.
    EXPECT_TRUE(RunUntil([&] {
        proxy.Poll();
        return proxy.StationClosed() && Status() == "Disconnected";
    }));
    // Nothing but HELLO went out.
    EXPECT_EQ(proxy.m_frames.size(), 1u);
    EXPECT_EQ(ConnectLabel(), "Connect to proxy server");
}

struct CConfigCase {
    // Becomes the last part of the test's name, so it must be unique and may hold only letters and
    // digits.
    const char* name;
    size_t piece; // bytes per write; 0 sends the frame whole
    // Whether the proxy has reported a terminal in slot 5 before it sends the configuration.
    bool registered;
};

class CProxyConfigTest : public CProxyLinkTest, public testing::WithParamInterface<CConfigCase> {};

// A configuration report is sent back with the interval and three 16-bit fields replaced and every
// other byte untouched. The answer must be the same for an unknown slot; only the stored item and
// its log line depend on the terminal being registered.
TEST_P(CProxyConfigTest, ConfigIsAnsweredWithFourFieldsChangedAndTheRestAsReceived) {
    const CConfigCase& c = GetParam();
    CFakeProxy proxy;
    ASSERT_NO_FATAL_FAILURE(StartWith(proxy));
    Connect(proxy);
    if (c.registered) {
        AddTerminal(proxy, 5, 42);
        ASSERT_TRUE(ListShows(proxy, {"000042"}));
    }
    uint8_t payload[sizeof(xProxyConfig_t)];
    for (size_t i = 0; i < sizeof payload; ++i) {
        // Neighbouring bytes differ, so a byte lost, shifted or cleared on the way shows up in the
        // comparison.
        payload[i] = static_cast<uint8_t>(i * 13 + 3);
    }
    const uint32_t slot = 5;
    std::memcpy(payload, &slot, sizeof slot);
    const std::vector<uint8_t> frame = FrameBytes(CMD_CONFIG, payload, sizeof payload);
    // With 0 the loop below runs once with the whole frame. With 7 it runs until the frame is used
    // up, and std::min shortens the last piece.
    const size_t piece = c.piece == 0 ? frame.size() : c.piece;
    for (size_t at = 0; at < frame.size(); at += piece) {
        ASSERT_TRUE(proxy.SendRaw(frame.data() + at, std::min(piece, frame.size() - at)));
        // Each piece reaches the station on its own.
        ASSERT_TRUE(RunUntil([&] {
            proxy.Poll();
            return proxy.AllSent();
        }));
        // Lets the station take in this piece before the next is sent. Without it TCP could join
        // the pieces and the station would never face a partial frame.
        RunQueued();
    }
    CProxyFrame answer;
    ASSERT_TRUE(SentFrame(proxy, CMD_CONFIG, answer)) << LogText();
    std::vector<uint8_t> expected(payload, payload + sizeof payload);
    const uint32_t interval = 120;
    const uint16_t fields[3] = {240, 24, 5};
    // Offsets into the payload: the interval 120 fills bytes 12 to 15, and 240, 24 and 5 fill
    // bytes 16 to 21. The slot in bytes 0 to 3 goes back as it came.
    std::memcpy(&expected[12], &interval, 4);
    std::memcpy(&expected[16], fields, sizeof fields);
    EXPECT_EQ(answer.payload, expected);
    EXPECT_EQ(Count("trying to configure terminal 5"), 1);
    CClientDeviceItem item;
    EXPECT_EQ(App().m_deviceList.CopyItem(5, item), c.registered);
    if (c.registered) {
        uint16_t decimation = 0;
        // The item keeps the value received, not the one sent back. Bytes 20 and 21 of the pattern
        // are 7 and 20, which is 5127 in little-endian order, while the answer carries 5 in the
        // same place.
        std::memcpy(&decimation, payload + 20, 2);
        EXPECT_EQ(item.m_GpsFixDecimation, decimation);
        EXPECT_EQ(Count("fix_send interv= "), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CProxyConfigTest,
                         testing::Values(CConfigCase{"Whole", 0, true},
                                         CConfigCase{"SevenBytePieces", 7, true},
                                         CConfigCase{"UnknownSlot", 0, false}),
                         [](const testing::TestParamInfo<CConfigCase>& info) {
                             return std::string(info.param.name);
                         });

// Unlike a disconnect by command, a lost connection leaves the terminals in the list. Entries from
// before the loss then give way only when their slot is reported again.
TEST_F(CProxyLinkTest, LossKeepsTheListAndReconnectingReplacesEntriesSlotBySlot) {
    CFakeProxy proxy;
    ASSERT_NO_FATAL_FAILURE(StartWith(proxy));
    Connect(proxy);
    AddTerminal(proxy, 0, 42);
    AddTerminal(proxy, 1, 43);
    ASSERT_TRUE(ListShows(proxy, {"000042", "000043"}));
    // The connection ends in the middle of a frame.
    xProxyClientAdd_t cut = {};
    const std::vector<uint8_t> partial = FrameBytes(CMD_CLIENT_ADD, &cut, sizeof cut);
    // 20 bytes are fewer than the 36 of the payload alone, so the station is left holding an
    // unfinished frame.
    ASSERT_TRUE(proxy.SendRaw(partial.data(), 20));
    ASSERT_TRUE(RunUntil([&] {
        proxy.Poll();
        return proxy.AllSent();
    }));
    // The station should have read the fragment before the connection goes, otherwise there is
    // nothing left over to discard.
    RunQueued();
    proxy.DropStation();
    ASSERT_TRUE(RunUntil([&] { return Status() == "Disconnected"; }));
    EXPECT_EQ(Count("wxSOCKET_LOST"), 1);
    EXPECT_EQ(ConnectLabel(), "Connect to proxy server");
    EXPECT_EQ(ListRows(), (std::vector<std::string>{"000042", "000043"}));
    // No pause is pending because ProxyReconnect is not set in this test.
    EXPECT_EQ(App().m_proxyConnection->ReconnectPauseMs(), 0);

    Connect(proxy);
    EXPECT_EQ(proxy.m_frames[0].type, CMD_HELLO);
    // The first frame of the new connection is taken whole.
    AddTerminal(proxy, 0, 77);
    // Slot 0 changes from 42 to 77 while 43 survives from the earlier connection. Had the 20
    // leftover bytes been kept, this report would be read as the rest of the old frame.
    EXPECT_TRUE(ListShows(proxy, {"000043", "000077"})) << LogText();
}

TEST_F(CProxyLinkTest, CommandsOnTheSelectedTerminalCarryItsSlot) {
    CFakeProxy proxy;
    ASSERT_NO_FATAL_FAILURE(StartWith(proxy));
    Connect(proxy);
    AddTerminal(proxy, 7, 4242);
    ASSERT_TRUE(ListShows(proxy, {"004242"}));
    // The menu commands act on the selected row and the link calls take a serial; both have to be
    // translated to slot 7 before sending.
    Frame()->m_devList->SelectSerial(4242);
    CTerminalLink& link = App().TerminalLink();
    struct CCase {
        const char* name;
        std::function<void()> run;
        int type;
        size_t size;
    };
    // Each case needs a type of its own, since SentFrame returns the oldest match. The size is
    // that of the payload, which is zero except for the slot in its first byte.
    const CCase cases[] = {
        {"reboot", [&] { Command(ID_REBOOT); }, CMD_CLIENT_REBOOT, 4},
        {"disconnect", [&] { Command(ID_DISCONNECT); }, CMD_CLIENT_DISCONNECT, 4},
        {"configuration", [&] { Command(ID_TERMINAL_CONFIG); }, CMD_GET_CONFIG, 120},
        {"firmware status", [&] { Command(ID_FW_UPGRADE); }, CMD_FW_STATUS, 80},
        {"upload", [&] { EXPECT_TRUE(link.StartUpload(4242, "fw.bin")); }, CMD_FW_UPLOAD, 80},
        {"cancel", [&] { EXPECT_TRUE(link.CancelUpload(4242)); }, CMD_FW_CANCEL, 80},
        {"upgrade", [&] { EXPECT_TRUE(link.Upgrade(4242)); }, CMD_FW_UPGRADE, 80},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
        CProxyFrame frame;
        ASSERT_TRUE(SentFrame(proxy, c.type, frame));
        std::vector<uint8_t> expected(c.size, 0);
        expected[0] = 7;
        EXPECT_EQ(frame.payload, expected);
    }
    EXPECT_EQ(Count("trying to get settings of terminal 7"), 1);
    // Commands the proxy cannot carry are refused, not sent.
    EXPECT_FALSE(link.SetRelays(4242, 1));
    EXPECT_TRUE(RunUntil([&] {
        return Frame()->m_statusBar->GetStatusText(0).Contains("not available through the proxy");
    }));
}

// The proxy runs the page transfer, so it is handed the chosen image first:
// in pieces that add up to the file, larger than the socket's queue, then
// the upload request.
TEST_F(CProxyLinkTest, UploadHandsTheImageToTheProxyFirst) {
    CFakeProxy proxy;
    ASSERT_NO_FATAL_FAILURE(StartWith(proxy));
    Connect(proxy);
    AddTerminal(proxy, 5, 4343);
    ASSERT_TRUE(ListShows(proxy, {"004343"}));
    // More than three times what the socket may queue, so the image cannot be queued in one go and
    // has to follow as the queue drains.
    std::vector<uint8_t> image(3 * CSocketClient::kMaxQueued + 300);
    for (size_t i = 0; i < image.size(); ++i) {
        // The second term keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte
        // 256 is 1793 modulo 256, which is 1. Pieces that were swapped or sent twice would
        // therefore differ from the file.
        image[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    const std::string path = m_home + "/image.bin";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the upload opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<long>(image.size()));
    ASSERT_TRUE(App().TerminalLink().StartUpload(4343, path));
    CProxyFrame upload;
    ASSERT_TRUE(SentFrame(proxy, CMD_FW_UPLOAD, upload)) << LogText();
    std::vector<uint8_t> received;
    for (const CProxyFrame& frame : proxy.m_frames) {
        xProxyFwImageHdr_t header;
        if (frame.type != CMD_FW_IMAGE) {
            continue;
        }
        ASSERT_TRUE(ReadRecord(frame.payload.data(), frame.payload.size(), header));
        EXPECT_EQ(header.slot, 5u);
        // Each piece must start where the previous one ended, the first at 0, which rules out
        // gaps, overlaps and reordering.
        EXPECT_EQ(header.offset, received.size());
        EXPECT_EQ(header.imageSize, image.size());
        received.insert(received.end(), frame.payload.begin() + sizeof header, frame.payload.end());
    }
    EXPECT_EQ(received, image);
    EXPECT_EQ(proxy.m_frames.back().type, CMD_FW_UPLOAD);
    EXPECT_EQ(upload.payload[0], 5);
}

TEST_F(CProxyLinkTest, WithTheInternalServerConnectDoesNothing) {
    CFakeProxy proxy;
    // The proxy's name and port are set as well, so it is the internal server alone that makes the
    // command do nothing.
    ASSERT_NO_FATAL_FAILURE(StartWith(proxy, "UseInternalServer=1\nInternalServPort=0\n"));
    ASSERT_NE(App().m_server, nullptr);
    Command(ID_CONNECT);
    ASSERT_TRUE(RunQueued());
    EXPECT_TRUE(proxy.NoStationBeforeMarker());
    EXPECT_TRUE(m_dialogs.m_shown.empty());
    EXPECT_EQ(Status(), "");
    EXPECT_EQ(Count("Trying to connect"), 0);
}

TEST_F(CProxyLinkTest, ConnectAtStartupFollowsTheProxy) {
    CFakeProxy proxy;
    ASSERT_NO_FATAL_FAILURE(StartWith(proxy, "ProxyConnAtStartup=1\n"));
    // Waits without giving the command, which would act as a disconnect if the station had already
    // connected by itself.
    ASSERT_TRUE(Connected(proxy));
    AddTerminal(proxy, 3, 31);
    EXPECT_TRUE(ListShows(proxy, {"000031"}));
}

// A proxy server that asks for an access key finds it in the greeting.
TEST_F(CProxyLinkTest, HelloCarriesTheAccessKeySetting) {
    CFakeProxy proxy;
    ASSERT_NO_FATAL_FAILURE(StartWith(proxy, "ProxyConnAtStartup=1\nAccessKey=door-key-7\n"));
    ASSERT_TRUE(Connected(proxy));
    xProxyHello_t hello = {};
    hello.magic = kProxyHelloMagic;
    // Copies the 10 characters without a terminator; the rest of the field stays zero. The whole
    // payload is compared, so the station must zero the unused part too.
    std::memcpy(hello.key, "door-key-7", 10);
    EXPECT_EQ(proxy.m_frames[0].type, CMD_HELLO);
    EXPECT_EQ(proxy.m_frames[0].payload,
              std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&hello),
                                   reinterpret_cast<uint8_t*>(&hello) + sizeof hello));
}

TEST_F(CProxyLinkTest, ReconnectsAfterALossWithGrowingPausesButNotAfterADisconnect) {
    CFakeProxy proxy;
    ASSERT_NO_FATAL_FAILURE(StartWith(proxy, "ProxyReconnect=1\n"));
    Connect(proxy);
    proxy.DropStation();
    ASSERT_TRUE(RunUntil([&] { return App().m_proxyConnection->ReconnectPauseMs() == 1000; }));
    ASSERT_TRUE(Connected(proxy));
    EXPECT_EQ(proxy.Accepted(), 2);
    // Automatic attempts stay silent, while a failed connect command shows an error dialog.
    EXPECT_TRUE(m_dialogs.m_shown.empty());

    // While the proxy is away, each failed attempt doubles the pause.
    proxy.StopListening();
    proxy.DropStation();
    ASSERT_TRUE(RunUntil([&] { return App().m_proxyConnection->ReconnectPauseMs() == 1000; }));
    ASSERT_TRUE(RunUntil([&] { return App().m_proxyConnection->ReconnectPauseMs() == 2000; }));
    EXPECT_TRUE(m_dialogs.m_shown.empty());

    CFakeProxy second;
    // The next attempt reads the settings again and finds the proxy back.
    wxConfigBase::Get()->Write("/GpsServer/Port", static_cast<long>(second.Port()));
    ASSERT_TRUE(Connected(second));
    Command(ID_CONNECT);
    EXPECT_TRUE(RunUntil([&] { return Status() == "Disconnected"; }));
    // A disconnect by command leaves no pause pending even though ProxyReconnect is on, so no
    // further attempt follows.
    EXPECT_EQ(App().m_proxyConnection->ReconnectPauseMs(), 0);
}

// Three stages on one connection: input that is malformed or too short, a proxy that stops
// reading, and one that resumes. The station must keep its list, bound its queue and lose nothing
// it accepted.
TEST_F(CProxyLinkTest, HostileProxyNeitherCrashesNorHoldsTheWindow) {
    CFakeProxy proxy(4096);
    ASSERT_NO_FATAL_FAILURE(StartWith(proxy));
    Connect(proxy);
    AddTerminal(proxy, 1, 42);
    ASSERT_TRUE(ListShows(proxy, {"000042"}));
    // Garbage, a flood of short reports and of frames, then a valid report.
    std::vector<uint8_t> garbage(200000);
    for (size_t i = 0; i < garbage.size(); ++i) {
        garbage[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
    }
    ASSERT_TRUE(proxy.SendRaw(garbage.data(), garbage.size()));
    const uint8_t shortAdd[10] = {};
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(proxy.Send(CMD_CLIENT_ADD, shortAdd, sizeof shortAdd));
    }
    // Sent last on purpose of order: TCP delivers in sequence, so once 43 is listed everything
    // before it has been processed and the log can be counted without another wait.
    AddTerminal(proxy, 2, 43);
    EXPECT_TRUE(ListShows(proxy, {"000042", "000043"}));
    // Exactly 200 means the garbage did not swallow any of the short frames that came after it.
    EXPECT_EQ(Count("CMD_CLIENT_ADD: payload of 10 bytes is shorter than 36, ignored"), 200);

    // A proxy that stops reading: requests are refused once the queue is
    // full instead of blocking the window.
    proxy.Pause(true);
    Frame()->m_devList->SelectSerial(42);
    CTerminalLink& link = App().TerminalLink();
    int refused = 0;
    // The loop ends at the first refusal; the large bound only stops it if none ever comes.
    for (int i = 0; i < 1000000 && refused == 0; ++i) {
        if (!link.Reboot(42)) {
            ++refused;
        }
    }
    EXPECT_EQ(refused, 1);
    EXPECT_LE(App().m_proxyClient->QueuedBytes(), CSocketClient::kMaxQueued);
    EXPECT_GE(Count("failed !"), 1);
    // The proxy reads again: what was queued arrives whole and in order.
    proxy.Pause(false);
    EXPECT_TRUE(RunUntil([&] {
        proxy.Poll();
        return App().m_proxyClient->QueuedBytes() == 0;
    }));
    // An empty queue means the station has handed everything to its socket, not that the proxy has
    // read it, so the proxy polls once more.
    proxy.Poll();
    // Starts at 1 because frame 0 is the HELLO. A request cut short when the queue filled up would
    // throw off the frames behind it and show as another type.
    for (size_t i = 1; i < proxy.m_frames.size(); ++i) {
        EXPECT_EQ(proxy.m_frames[i].type, CMD_CLIENT_REBOOT);
    }
}

} // namespace

namespace {

// The station's own executable, started to follow a proxy at once: it says
// HELLO, answers each configuration report, sends nothing else and keeps
// the link open until it is stopped.
TEST_F(CProxyLinkTest, StationProcessConnectsAtStartupAndAnswersEveryConfig) {
    constexpr int kGuardMs = 20000; // only guards against a hang
    CFakeProxy proxy;
    // Written here because StartWith would also start a station inside the test process. The child
    // finds these settings through the HOME it is given.
    WriteConfig("[GpsServer]\nName=127.0.0.1\nPort=" + std::to_string(proxy.Port()) +
                "\nProxyConnAtStartup=1\n");
    CChildProcess station;
    ASSERT_TRUE(station.Start({KOVRIN_SERVER_EXE}, {"HOME=" + m_home}, m_home + "/station.err"));
    // Connected() cannot be used, as it reads the status bar of a window in this process; the
    // first frame is the only sign available.
    ASSERT_TRUE(RunUntil(
        [&] {
            proxy.Poll();
            return !proxy.m_frames.empty();
        },
        kGuardMs));
    EXPECT_EQ(proxy.m_frames[0].type, CMD_HELLO);
    AddTerminal(proxy, 0, 42);
    AddTerminal(proxy, 1, 43);
    constexpr int kConfigs = 3;
    for (uint32_t i = 0; i < kConfigs; ++i) {
        xProxyConfig_t config = {};
        config.slot = i % 2;
        // Requests 0x100 to 0x102 tell the answers apart, as slots 0, 1, 0 repeat.
        config.msg.request = static_cast<uint16_t>(0x100 + i);
        config.msg.cfg.tcpPort = 1244;
        ASSERT_TRUE(proxy.Send(CMD_CONFIG, &config, sizeof config));
    }
    ASSERT_TRUE(RunUntil(
        [&] {
            proxy.Poll();
            return proxy.m_frames.size() >= 1 + kConfigs;
        },
        kGuardMs));
    for (uint32_t i = 0; i < kConfigs; ++i) {
        const CProxyFrame& answer = proxy.m_frames[1 + i];
        ASSERT_EQ(answer.type, CMD_CONFIG);
        xProxyConfig_t config;
        ASSERT_TRUE(ReadRecord(answer.payload.data(), answer.payload.size(), config));
        // Answers must come in the order of the reports. The slot, request and port return as
        // sent, while the four settings that were zero come back as 120, 240, 24 and 5.
        EXPECT_EQ(config.slot, i % 2);
        EXPECT_EQ(config.msg.request, 0x100 + i);
        EXPECT_EQ(config.msg.cfg.tcpPort, 1244u);
        EXPECT_EQ(config.msg.cfg.fixSendInterval, 120u);
        EXPECT_EQ(config.msg.cfg.cfg8, 240);
        EXPECT_EQ(config.msg.cfg.minFixesPerPacket, 24);
        EXPECT_EQ(config.msg.cfg.gpsFixDecimation, 5);
    }
    // Another round trip shows the link open and nothing else sent.
    xProxyConfig_t last = {};
    ASSERT_TRUE(proxy.Send(CMD_CONFIG, &last, sizeof last));
    ASSERT_TRUE(RunUntil(
        [&] {
            proxy.Poll();
            return proxy.m_frames.size() >= 2 + kConfigs;
        },
        kGuardMs));
    // HELLO, three answers and this last one make 5. The wait above accepts more, so the exact
    // count is what catches an unrequested frame.
    EXPECT_EQ(proxy.m_frames.size(), 2u + kConfigs);
    EXPECT_FALSE(proxy.StationClosed());
    EXPECT_TRUE(station.Running());
    kill(station.Pid(), SIGTERM);
    // Starts at a value that cannot pass for a normal exit. Status 0 requires the station to end
    // by itself on SIGTERM.
    int status = -1;
    EXPECT_TRUE(station.WaitExit(kGuardMs, &status));
    EXPECT_EQ(status, 0);
}

} // namespace
