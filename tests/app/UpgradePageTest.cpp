// The "Upgrade" and "RS485 test" pages end to end: the real station with its
// internal server, simulated terminals over loopback, the pages' buttons
// pressed as an operator would.
#include "FakeProxy.h"
#include "StationFixture.h"
#include "control/ui/Rs485Panel.h"
#include "control/ui/SwUpgradePanel.h"
#include "protocol/Crc16.h"
#include "protocol/PacketTypes.h"
#include "server/MtServer.h"
#include "server/TerminalCredentials.h"
#include "server/TerminalLink.h"
#include "tests/server/TestTerminal.h"
#include "views/CommandIds.h"
#include "views/DevListCtrl.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

namespace {

using Bytes = std::vector<uint8_t>;

// An image of `size` bytes with its trailer: version 205, build time 0.
Bytes MakeImage(size_t size) {
    // The size must be at least 128, because the trailer takes the last 128 bytes of the image and
    // its address is counted back from the end. For 1000 bytes it starts at offset 872, for 600
    // bytes at 472.
    Bytes image(size);
    for (size_t i = 0; i < size; ++i) {
        image[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    uint8_t* trailer = image.data() + size - 128;
    std::memset(trailer, 0, 128);
    const uint16_t version = 205;
    std::memcpy(trailer, &version, 2);
    // The copy takes 21 bytes, the 20 characters and their terminating zero, and the memset before
    // it leaves the rest of the trailer zero.
    const char description[] = "Build host OS: Linux";
    std::memcpy(trailer + 8, description, sizeof description);
    return image;
}

// Copies the header out of the payload, so the payload's alignment doesn't matter. A payload
// shorter than the header gives an all-zero header instead of a read past its end.
xRomFileHdr_t HeaderOf(const CTestFrame& frame) {
    xRomFileHdr_t header = {};
    if (frame.payload.size() >= sizeof header) {
        std::memcpy(&header, frame.payload.data(), sizeof header);
    }
    return header;
}

// Shared ground for the tests: one of the start methods must run first, since the panel pointers
// are null and the port is 0 until then. After that the order is LogIn, which waits for the
// terminal's row, then Select, which needs that row, then the panel's buttons.
class CUpgradePageTest : public CStationFixture {
protected:
    void StartWithServer(const std::vector<uint32_t>& serials) {
        // A fix is acknowledged once stored: the tests use that ACK to know the
        // session has handled everything sent before it.
        App().m_serverTiming.fixWriter.passPeriodMs = 20;
        // A fatal failure inside a helper only returns from that helper. The macro stops here as
        // well, before panel pointers are taken from a frame that may not exist. The port passed
        // along is the one LogIn connects to.
        ASSERT_NO_FATAL_FAILURE(StartWithInternalServer(serials, m_port));
        m_upgrade = Frame()->m_upgradePanel;
        m_rs485 = Frame()->m_rs485Panel;
    }

    // Logs the terminal in and waits for its row.
    std::unique_ptr<CTestTerminal> LogIn(uint32_t serial) {
        // The checks are EXPECTs because ASSERT macros can't be used in a function that returns a
        // value. The password follows from the serial: 42 logs in with "pass42".
        auto terminal = std::make_unique<CTestTerminal>();
        EXPECT_TRUE(terminal->Connect(m_port));
        EXPECT_TRUE(terminal->SendLogin(serial, "pass" + std::to_string(serial)));
        EXPECT_EQ(terminal->ReadAck(kHangGuardMs), PACKET_ID_AUTH);
        // The ACK alone is not enough: the row appears through the station's event loop, and
        // Select fails without it.
        EXPECT_TRUE(RunUntil([&] { return Listed(serial); }));
        return terminal;
    }

    // True only when the terminal is both in the station's device list and in a row of the list
    // control. The copied item itself is not used.
    bool Listed(uint32_t serial) {
        CClientDeviceItem item;
        return App().m_deviceList.CopyItemOfSerial(serial, item) &&
               Frame()->m_devList->RowOfSerial(serial) >= 0;
    }

    // Clicks the terminal's row of the terminal list as a person would.
    void Select(uint32_t serial) {
        CDevListCtrl* list = Frame()->m_devList;
        const long row = list->RowOfSerial(serial);
        ASSERT_GE(row, 0);
        wxRect rect;
        ASSERT_TRUE(list->GetItemRect(row, rect));
        wxUIActionSimulator mouse;
        // Never twice at one place: two quick clicks there would make a double click.
        const int x = rect.x + 20 + 20 * (m_clicks++ % 4);
        // The item's rectangle is in the list's own coordinates, while the simulated mouse works
        // in screen coordinates.
        mouse.MouseMove(list->ClientToScreen(wxPoint(x, rect.y + rect.height / 2)));
        mouse.MouseClick();
        // The click travels through the display and arrives later as an event, so the selection
        // has to be waited for. What it leaves queued is run before the caller looks at the pages.
        ASSERT_TRUE(RunUntil([&] { return list->SelectedSerial() == serial; }));
        RunQueued();
    }

    // Presses an enabled button; a disabled one fails the test.
    static void Press(wxButton* button) {
        // An event sent straight to the button would reach its handler even if the button were
        // disabled, so the state is checked first. The handler runs inside this call, which is why
        // tests may check labels right after Press.
        ASSERT_TRUE(button->IsEnabled()) << button->GetLabel();
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->ProcessWindowEvent(event);
    }

    std::string WriteFile(const std::string& name, const Bytes& bytes) {
        const std::string path = m_home + "/" + name;
        // The stream is a temporary and closes at the end of this statement, so the file is fully
        // written before its path is handed to ChooseFile.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Sends a bare header with no page data. The same form serves page requests and the terminal's
    // reports, such as "image complete", where the page is given as 0.
    static bool SendRom(CTestTerminal& terminal, uint16_t command, uint16_t page) {
        xRomFileHdr_t request = {command, 123, 0, page};
        return terminal.Send(PACKET_ID_ROM_FILE, &request, sizeof request);
    }

    // Sends a fix and reads until its ACK, which the session sends after
    // everything it answered to earlier packets; returns the types before it.
    static std::vector<int> TypesUntilFixAck(CTestTerminal& terminal) {
        std::vector<int> types;
        EXPECT_TRUE(terminal.SendFixes({MakeFix(1000)}));
        CTestFrame frame;
        while (terminal.Read(frame, kHangGuardMs)) {
            // Only the ACK of the fix ends the loop; ACKs of other packets are listed like any
            // other type. Frames a test has left unread are listed too, so it must first read
            // those it expects.
            if (frame.type == PACKET_ID_ACK && frame.AckCode() == PACKET_ID_GPS_FIX) {
                return types;
            }
            types.push_back(frame.type);
        }
        ADD_FAILURE() << "no fix ACK";
        return types;
    }

    std::string Status() { return m_upgrade->m_statusText->GetLabel().ToStdString(); }

    int m_port = 0;
    // Counts the clicks made by Select, whose horizontal offsets run 20, 40, 60, 80 and then 20
    // again.
    int m_clicks = 0;
    CSwUpgradePanel* m_upgrade = nullptr;
    // Set only by StartWithServer; it stays null in the tests that start with the proxy.
    CRs485Panel* m_rs485 = nullptr;
};

// One upload from start to finish: bank report, start command, pages on request, "image complete",
// rewrite command, restart and return. Another terminal is selected on the way, so a request sent
// to the selected terminal instead of the uploading one would show.
TEST_F(CUpgradePageTest, UploadedPagesMatchTheFileAndUpgradeReachesTheUploadingTerminal) {
    ASSERT_NO_FATAL_FAILURE(StartWithServer({42, 43}));
    const Bytes image = MakeImage(1000); // 4 pages, the last one 232 bytes
    const std::string path = WriteFile("firmware.bin", image);
    std::unique_ptr<CTestTerminal> uploading = LogIn(42);
    std::unique_ptr<CTestTerminal> other = LogIn(43);
    Select(42);

    // The banks of the selected terminal: bank 1 runs 2.0.5.
    xFwStatus_t status = {};
    status.bank[0].version = 123;
    // 86400 seconds is one day after the epoch, so bank 0 shows 1970-01-02 while bank 1, left at
    // 0, shows 1970-01-01. Versions are shown digit by digit: 123 becomes 1.2.3.
    status.bank[0].buildTime = 86400;
    status.bank[1].version = 205;
    status.runningBank = 1;
    ASSERT_TRUE(uploading->Send(PACKET_ID_FW_STATUS, &status, sizeof status));
    ASSERT_TRUE(RunUntil([&] { return m_upgrade->m_bankText[1]->GetValue() != ""; }));
    EXPECT_EQ(m_upgrade->m_bankText[0]->GetValue(), "v.1.2.3 1970-01-02 00:00:00");
    EXPECT_EQ(m_upgrade->m_bankText[1]->GetValue(), "v.2.0.5 1970-01-01 00:00:00");
    EXPECT_EQ(m_upgrade->m_bankText[1]->GetForegroundColour(), *wxBLUE);
    EXPECT_EQ(m_upgrade->m_bankText[1]->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_EQ(m_upgrade->m_bankText[0]->GetForegroundColour(), *wxBLACK);

    EXPECT_FALSE(m_upgrade->m_uploadButton->IsEnabled()); // no file yet
    m_upgrade->ChooseFile(path);
    EXPECT_NE(m_upgrade->m_descriptionText->GetLabel().Find("Version: 2.0.5"), wxNOT_FOUND);
    EXPECT_FALSE(m_upgrade->m_upgradeButton->IsEnabled());
    Press(m_upgrade->m_uploadButton);
    EXPECT_EQ(Status(), "Uploading file: firmware.bin");
    EXPECT_FALSE(m_upgrade->m_openButton->IsEnabled());
    EXPECT_TRUE(m_upgrade->m_cancelButton->IsEnabled());

    Bytes padded = image;
    // Whole pages are sent, so the 1000 bytes are filled up with 24 zeros to 4 * 256 = 1024. The
    // CRC covers this padding too; one taken over the bare file would not match.
    padded.resize(1024, 0);
    const uint16_t crc = Crc16(0xFFFF, padded.data(), static_cast<int>(padded.size()));
    CTestFrame frame;
    ASSERT_TRUE(uploading->ReadType(PACKET_ID_ROM_FILE, frame, kHangGuardMs));
    EXPECT_EQ(HeaderOf(frame).command, ROM_CMD_START);
    EXPECT_EQ(HeaderOf(frame).pageCount, 4);
    // The CRC follows the header with its low byte first: bytes 0x34 and 0x12 would make 0x1234.
    // The shift binds tighter than the OR, so no parentheses are needed.
    EXPECT_EQ(frame.payload[12] | frame.payload[13] << 8, crc);

    // The operator looks at another terminal while the image travels.
    Select(43);
    // The terminal drives the transfer: each page goes out in answer to a request, and the answer
    // repeats the page number asked for.
    for (uint16_t page = 0; page < 4; ++page) {
        ASSERT_TRUE(SendRom(*uploading, ROM_CMD_REQUEST_PAGE, page));
        ASSERT_TRUE(uploading->ReadType(PACKET_ID_ROM_FILE, frame, kHangGuardMs));
        ASSERT_EQ(HeaderOf(frame).command, ROM_CMD_PAGE_DATA);
        ASSERT_EQ(HeaderOf(frame).pageNum, page);
        // The page's bytes begin after the 8-byte header. Page 3 is compared with bytes 768 to
        // 1023 of the padded image, which ends in the 24 zeros.
        const Bytes data(frame.payload.begin() + 8, frame.payload.end());
        EXPECT_EQ(data, Bytes(padded.begin() + page * 256, padded.begin() + page * 256 + 256))
            << "page " << page;
    }
    // The gauge has two steps for each percent, so 200 stands for 100 % and 50 % would be 100.
    ASSERT_TRUE(RunUntil([&] { return m_upgrade->m_gauge->GetValue() == 200; }));
    EXPECT_EQ(m_upgrade->m_transferText->GetLabel(), "Terminal 000042: 100 % sent");
    // Every page sent is not yet an image the terminal has checked.
    EXPECT_FALSE(m_upgrade->m_upgradeButton->IsEnabled());

    ASSERT_TRUE(SendRom(*uploading, ROM_CMD_IMAGE_COMPLETE, 0));
    ASSERT_TRUE(RunUntil([&] { return m_upgrade->m_upgradeButton->IsEnabled(); }));
    EXPECT_EQ(Status(), "Ready to upgrade, press Upgrade to start Flash rewrite.");
    Press(m_upgrade->m_upgradeButton);
    ASSERT_TRUE(uploading->ReadType(PACKET_ID_ROM_FILE, frame, kHangGuardMs));
    EXPECT_EQ(HeaderOf(frame).command, ROM_CMD_REWRITE_FLASH);
    // The rewrite command carries the same CRC, at the same place, as the start command did.
    EXPECT_EQ(frame.payload[12] | frame.payload[13] << 8, crc);
    EXPECT_EQ(frame.payload[14], 0xFF);
    EXPECT_EQ(frame.payload[15], 0xFF);
    EXPECT_FALSE(m_upgrade->m_upgradeButton->IsEnabled());

    // The selected terminal was offered nothing.
    for (int type : TypesUntilFixAck(*other)) {
        // Nothing has been read from this terminal since its login, so the list reaches back over
        // the whole transfer and the rewrite command.
        EXPECT_NE(type, PACKET_ID_ROM_FILE);
    }

    // The terminal restarts and comes back with its new version running.
    uploading->Close();
    ASSERT_TRUE(RunUntil(
        [&] { return Status() == "Terminal 000042 is restarting with the new firmware"; }));
    // The new login waits until the station has noticed the disconnection. Otherwise the restart
    // message could not be told from the one for the return.
    uploading = LogIn(42);
    ASSERT_TRUE(RunUntil([&] {
        return Status() == "Terminal 000042 is back; its banks show the firmware it runs";
    }));
    // The bank fields belong to the selected terminal, and 43 is still selected from the transfer.
    Select(42);
    // Bank 0 keeps its build time, hence 1970-01-02 again with version 2.0.6. As the running bank
    // changes from 1 to 0, the blue must move with it and bank 1 turn black.
    status.bank[0].version = 206;
    status.runningBank = 0;
    ASSERT_TRUE(uploading->Send(PACKET_ID_FW_STATUS, &status, sizeof status));
    // Each bank's report is its own notice: wait until both have been shown.
    ASSERT_TRUE(RunUntil([&] {
        return m_upgrade->m_bankText[0]->GetValue() == "v.2.0.6 1970-01-02 00:00:00" &&
               m_upgrade->m_bankText[1]->GetForegroundColour() == *wxBLACK;
    }));
    EXPECT_EQ(m_upgrade->m_bankText[0]->GetForegroundColour(), *wxBLUE);
    EXPECT_EQ(m_upgrade->m_bankText[1]->GetValue(), "v.2.0.5 1970-01-01 00:00:00");
}

TEST_F(CUpgradePageTest, CancelReachesTheUploadingTerminalWhicheverIsSelected) {
    ASSERT_NO_FATAL_FAILURE(StartWithServer({42, 43}));
    // 600 bytes make three pages, so page 1, requested after the cancel, exists. Silence then
    // comes from the cancel and not from a bad page number.
    const std::string path = WriteFile("fw.bin", MakeImage(600));
    std::unique_ptr<CTestTerminal> uploading = LogIn(42);
    std::unique_ptr<CTestTerminal> other = LogIn(43);
    Select(42);
    m_upgrade->ChooseFile(path);
    Press(m_upgrade->m_uploadButton);
    CTestFrame frame;
    ASSERT_TRUE(uploading->ReadType(PACKET_ID_ROM_FILE, frame, kHangGuardMs));
    ASSERT_TRUE(SendRom(*uploading, ROM_CMD_REQUEST_PAGE, 0));
    // The start command and page 0 are both read here, so that neither turns up later among the
    // frames checked for a page sent after the cancel.
    ASSERT_TRUE(uploading->ReadType(PACKET_ID_ROM_FILE, frame, kHangGuardMs));

    Select(43);
    Press(m_upgrade->m_cancelButton);
    EXPECT_EQ(Status(), "Uploading cancelled");
    EXPECT_TRUE(m_upgrade->m_openButton->IsEnabled());
    EXPECT_FALSE(m_upgrade->m_cancelButton->IsEnabled());
    EXPECT_FALSE(m_upgrade->m_upgradeButton->IsEnabled());

    // The uploading terminal's next request draws no page.
    ASSERT_TRUE(SendRom(*uploading, ROM_CMD_REQUEST_PAGE, 1));
    for (int type : TypesUntilFixAck(*uploading)) {
        EXPECT_NE(type, PACKET_ID_ROM_FILE);
    }
    // A late "image complete" does not offer the upgrade either.
    ASSERT_TRUE(SendRom(*uploading, ROM_CMD_IMAGE_COMPLETE, 0));
    // The returned types don't matter here; the call only makes sure the session has handled the
    // late report. RunQueued then delivers what that put in the queue, since a button checked too
    // early would be disabled in any case.
    TypesUntilFixAck(*uploading);
    RunQueued();
    EXPECT_FALSE(m_upgrade->m_upgradeButton->IsEnabled());
}

TEST_F(CUpgradePageTest, ATerminalLeavingMidTransferEndsItAndComingBackOffersTheUploadAgain) {
    ASSERT_NO_FATAL_FAILURE(StartWithServer({42}));
    const std::string path = WriteFile("fw.bin", MakeImage(600));
    std::unique_ptr<CTestTerminal> terminal = LogIn(42);
    Select(42);
    m_upgrade->ChooseFile(path);
    Press(m_upgrade->m_uploadButton);
    CTestFrame frame;
    // Once the start command has arrived the upload is under way, so the close that follows falls
    // in the middle of it.
    ASSERT_TRUE(terminal->ReadType(PACKET_ID_ROM_FILE, frame, kHangGuardMs));
    terminal->Close();
    ASSERT_TRUE(
        RunUntil([&] { return Status() == "Terminal 000042 disconnected; the upload has ended"; }));
    EXPECT_FALSE(m_upgrade->m_cancelButton->IsEnabled());
    // The chosen file is kept, but there is no terminal to send it to. Open is enabled again
    // because no transfer holds the file.
    EXPECT_FALSE(m_upgrade->m_uploadButton->IsEnabled());
    EXPECT_TRUE(m_upgrade->m_openButton->IsEnabled());
    EXPECT_EQ(m_upgrade->m_gauge->GetValue(), 0);

    terminal = LogIn(42);
    // Neither the file nor the row is chosen again: the terminal's return alone must enable the
    // button. The upload then begins anew with a start command.
    ASSERT_TRUE(RunUntil([&] { return m_upgrade->m_uploadButton->IsEnabled(); }));
    Press(m_upgrade->m_uploadButton);
    ASSERT_TRUE(terminal->ReadType(PACKET_ID_ROM_FILE, frame, kHangGuardMs));
    EXPECT_EQ(HeaderOf(frame).command, ROM_CMD_START);
}

TEST_F(CUpgradePageTest, RequestsOutOfRangeRepeatedOrFailedLeaveTheTransferSound) {
    ASSERT_NO_FATAL_FAILURE(StartWithServer({42}));
    const Bytes image = MakeImage(1000);
    const std::string path = WriteFile("fw.bin", image);
    std::unique_ptr<CTestTerminal> terminal = LogIn(42);
    Select(42);
    m_upgrade->ChooseFile(path);
    Press(m_upgrade->m_uploadButton);
    CTestFrame frame;
    ASSERT_TRUE(terminal->ReadType(PACKET_ID_ROM_FILE, frame, kHangGuardMs));
    // The image has pages 0 to 3, so 4 is the first number past the end and 0xFFFF the largest a
    // request can hold. Each still gets an answer repeating its number; page 2 is asked for three
    // times to show that a repeat is served again.
    const uint16_t pages[] = {4, 0xFFFF, 2, 2, 2};
    for (uint16_t page : pages) {
        ASSERT_TRUE(SendRom(*terminal, ROM_CMD_REQUEST_PAGE, page));
        ASSERT_TRUE(terminal->ReadType(PACKET_ID_ROM_FILE, frame, kHangGuardMs));
        EXPECT_EQ(HeaderOf(frame).pageNum, page);
    }
    // The frame still holds the last answer, page 2, which is bytes 512 to 767 of the file. No
    // padding is involved, so it is compared with the image itself.
    EXPECT_EQ(Bytes(frame.payload.begin() + 8, frame.payload.end()),
              Bytes(image.begin() + 512, image.begin() + 768));
    const uint16_t failures[] = {ROM_CMD_REWRITE_FAILED, ROM_CMD_IMAGE_CRC_FAILURE,
                                 ROM_CMD_UNSUPPORTED_5, ROM_CMD_UNSUPPORTED_7, 77};
    for (uint16_t command : failures) {
        ASSERT_TRUE(SendRom(*terminal, command, 0));
    }
    // Three bytes are fewer than the header has, so this packet can't be read as a request.
    const uint8_t shortRom[3] = {2, 0, 0};
    ASSERT_TRUE(terminal->Send(PACKET_ID_ROM_FILE, shortRom, sizeof shortRom));
    TypesUntilFixAck(*terminal);
    RunQueued();
    // An enabled Cancel button shows that the transfer is still running after all these reports.
    EXPECT_TRUE(m_upgrade->m_cancelButton->IsEnabled());
    EXPECT_FALSE(m_upgrade->m_upgradeButton->IsEnabled());
    // The station takes the terminal's word for a complete image: pages 0, 1 and 3 were never
    // requested, yet the upgrade is offered.
    ASSERT_TRUE(SendRom(*terminal, ROM_CMD_IMAGE_COMPLETE, 0));
    EXPECT_TRUE(RunUntil([&] { return m_upgrade->m_upgradeButton->IsEnabled(); }));
}

TEST_F(CUpgradePageTest, AFileThatIsNoImageIsRefusedWithTheMessage) {
    ASSERT_NO_FATAL_FAILURE(StartWithServer({42}));
    std::unique_ptr<CTestTerminal> terminal = LogIn(42);
    Select(42);
    // A good file goes first, so that there is a description which the refused files must leave
    // unchanged.
    m_upgrade->ChooseFile(WriteFile("good.bin", MakeImage(600)));
    const wxString description = m_upgrade->m_descriptionText->GetLabel();
    Bytes noTrailerText = MakeImage(600);
    // For 600 bytes the trailer starts at 472 and its text at 480, which is 600 - 120. The text
    // and its terminating zero are overwritten, while the version number before them stays.
    std::memset(noTrailerText.data() + 600 - 120, 'x', 100);
    // Four ways to fail: a file shorter than the trailer, one without the trailer's text, a path
    // that doesn't exist and a directory.
    const std::string bad[] = {WriteFile("short.bin", Bytes(100, 1)),
                               WriteFile("plain.bin", noTrailerText), m_home + "/missing.bin",
                               m_home};
    for (const std::string& path : bad) {
        // Cleared for each path, so that the count of one below means this file's own message.
        m_dialogs.m_shown.clear();
        m_upgrade->ChooseFile(path);
        ASSERT_EQ(m_dialogs.m_shown.size(), 1u) << path;
        EXPECT_EQ(m_dialogs.m_shown[0].title, "Error");
        EXPECT_EQ(m_dialogs.m_shown[0].message,
                  "File read error. Please select a correct firmware file.");
        EXPECT_EQ(m_upgrade->m_pathField->GetValue(), path);
        EXPECT_EQ(m_upgrade->m_descriptionText->GetLabel(), description);
        EXPECT_FALSE(m_upgrade->m_uploadButton->IsEnabled()) << path;
    }
}

TEST_F(CUpgradePageTest, Rs485BytesGoToTheSelectedTerminalAndItsAnswersAreShown) {
    ASSERT_NO_FATAL_FAILURE(StartWithServer({42}));
    std::unique_ptr<CTestTerminal> terminal = LogIn(42);
    Select(42);
    // Input may mix upper and lower case; the output shows upper case with a space after each
    // byte. The field is emptied only when the bytes are sent.
    m_rs485->m_input->SetValue("01 a0 FF");
    Press(m_rs485->m_sendButton);
    EXPECT_EQ(m_rs485->m_output->GetValue(), "Tx: 01 A0 FF \n");
    EXPECT_EQ(m_rs485->m_input->GetValue(), "");
    CTestFrame frame;
    ASSERT_TRUE(terminal->ReadType(PACKET_ID_GPRS_DATA, frame, kHangGuardMs));
    EXPECT_EQ(frame.payload, (Bytes{0x01, 0xA0, 0xFF}));

    // One byte more than a frame carries is refused and stays to be edited.
    std::string tooLong;
    // Each round adds two digits, one byte, without a space between. That gives 1491 bytes, and
    // dropping the first two characters later gives 1490, exactly the limit.
    for (int i = 0; i < 1491; ++i) {
        tooLong += "3c";
    }
    m_rs485->m_input->SetValue(tooLong);
    Press(m_rs485->m_sendButton);
    EXPECT_EQ(m_rs485->m_output->GetValue(),
              "Tx: 01 A0 FF \nNot sent: 1491 bytes, one message carries at most 1490\n");
    EXPECT_EQ(m_rs485->m_input->GetValue(), tooLong);
    m_rs485->m_input->SetValue(tooLong.substr(2));
    Press(m_rs485->m_sendButton);
    ASSERT_TRUE(terminal->ReadType(PACKET_ID_GPRS_DATA, frame, kHangGuardMs));
    EXPECT_EQ(frame.payload, Bytes(1490, 0x3c));

    const uint8_t answer[] = {0x55, 0xAA};
    ASSERT_TRUE(terminal->Send(PACKET_ID_GPRS_DATA, answer, sizeof answer));
    // The output keeps its earlier lines, among them the long one just sent, so only its end is
    // compared.
    ASSERT_TRUE(RunUntil([&] { return m_rs485->m_output->GetValue().EndsWith("Rx: 55 AA \n"); }));

    // The port's settings: shown as reported, written as chosen.
    const xRs485Cfg_t reported = {19200, 7, 2, 'E', 0};
    ASSERT_TRUE(terminal->Send(PACKET_ID_RS485_CONFIG, &reported, sizeof reported));
    ASSERT_TRUE(RunUntil([&] { return m_rs485->m_baudChoice->GetStringSelection() == "19200"; }));
    EXPECT_EQ(m_rs485->m_dataBitsChoice->GetStringSelection(), "7");
    EXPECT_EQ(m_rs485->m_stopBitsChoice->GetStringSelection(), "2");
    // The parity choice is by position: 1 is 'E' as reported, and 2, selected next, is written as
    // 'O'. The other settings must go back as they were reported.
    EXPECT_EQ(m_rs485->m_parityChoice->GetSelection(), 1);
    m_rs485->m_parityChoice->SetSelection(2);
    Press(m_rs485->m_writeButton);
    ASSERT_TRUE(terminal->ReadType(PACKET_ID_RS485_CONFIG, frame, kHangGuardMs));
    xRs485Cfg_t written = {};
    ASSERT_EQ(frame.payload.size(), sizeof written);
    std::memcpy(&written, frame.payload.data(), sizeof written);
    EXPECT_EQ(written.baudRate, 19200u);
    EXPECT_EQ(written.dataBits, 7);
    EXPECT_EQ(written.stopBits, 2);
    EXPECT_EQ(written.parity, 'O');
    EXPECT_EQ(written.request, RS485_WRITE);
}

// The same pages with a fake proxy in place of the internal server. The proxy does its work only
// when polled, so waits that depend on its traffic call Poll in their condition. Terminals come
// from AddTerminal here, not from LogIn.
class CUpgradeProxyTest : public CUpgradePageTest {
protected:
    void StartWithProxy() {
        WriteConfig("[GpsServer]\nName=127.0.0.1\nPort=" + std::to_string(m_proxy.Port()) + "\n");
        ASSERT_TRUE(Start());
        m_upgrade = Frame()->m_upgradePanel;
        Command(ID_CONNECT);
        ASSERT_TRUE(RunUntil([&] {
            m_proxy.Poll();
            // A connection alone is not enough: the wait goes on until the station has also sent
            // its first frame.
            return m_proxy.HasStation() && !m_proxy.m_frames.empty();
        }));
    }

    void AddTerminal(uint32_t slot, uint32_t serial) {
        xProxyClientAdd_t add = {};
        add.slot = slot;
        // The smallest count that has room for the slot: slot 7 gives 8.
        add.totalCount = slot + 1;
        add.auth.serial = serial;
        ASSERT_TRUE(m_proxy.Send(CMD_CLIENT_ADD, &add, sizeof add));
        ASSERT_TRUE(RunUntil([&] {
            m_proxy.Poll();
            return Listed(serial);
        }));
    }

    void SendProgress(uint32_t slot, uint32_t percent) {
        xProxyFwProgress_t report = {};
        report.slot = slot;
        report.percent = percent;
        ASSERT_TRUE(m_proxy.Send(CMD_FW_PROGRESS, &report, sizeof report));
    }

    // The slot named by the request of this type that action makes the station send.
    int NextRequestSlot(int type, const std::function<void()>& action) {
        const auto count = [&] {
            return std::count_if(m_proxy.m_frames.begin(), m_proxy.m_frames.end(),
                                 [&](const CProxyFrame& f) { return f.type == type; });
        };
        // Frames of earlier requests stay in the list, so a new one is recognised by the count
        // going up, not by its being there.
        const auto before = count();
        action();
        if (!RunUntil([&] {
                m_proxy.Poll();
                return count() > before;
            })) {
            return -1;
        }
        // Searched from the newest frame back, so an earlier request of the same type isn't taken
        // for this one. Only the first payload byte is read, which is enough for slots up to 255.
        for (auto frame = m_proxy.m_frames.rbegin(); frame != m_proxy.m_frames.rend(); ++frame) {
            if (frame->type == type && frame->payload.size() == 80) {
                return frame->payload[0];
            }
        }
        return -1;
    }

    CFakeProxy m_proxy;
};

TEST_F(CUpgradeProxyTest, RequestsThroughTheProxyNameTheUploadingTerminalsSlot) {
    StartWithProxy();
    // Slots and serials differ, so a request that named the serial, or the selected row, would not
    // give the expected number.
    AddTerminal(7, 4242);
    AddTerminal(9, 4343);
    Select(4242);
    m_upgrade->ChooseFile(WriteFile("fw.bin", MakeImage(600)));

    int slot = -1; // named by the request the last press sent
    const auto press = [&](wxButton* button, int type) {
        slot = NextRequestSlot(type, [&] { Press(button); });
    };
    press(m_upgrade->m_uploadButton, CMD_FW_UPLOAD);
    EXPECT_EQ(slot, 7);
    Select(4343);
    // Sent before the report for slot 7, so it is handled first. If it were taken for the upload,
    // 60 % would move the gauge to 120; the expected 100 is the 50 % of slot 7.
    SendProgress(9, 60); // not the uploading terminal
    SendProgress(7, 50);
    ASSERT_TRUE(RunUntil([&] {
        m_proxy.Poll();
        return m_upgrade->m_gauge->GetValue() == 100;
    }));
    EXPECT_FALSE(m_upgrade->m_upgradeButton->IsEnabled());
    SendProgress(7, 100); // the proxy's word for a complete image
    ASSERT_TRUE(RunUntil([&] {
        m_proxy.Poll();
        return m_upgrade->m_upgradeButton->IsEnabled();
    }));
    press(m_upgrade->m_upgradeButton, CMD_FW_UPGRADE);
    EXPECT_EQ(slot, 7);
    EXPECT_EQ(Status(), " Terminal is being rebooted and its firmware upgraded");

    // The next upload goes to the selected terminal, and its cancel too
    // whatever is selected then.
    press(m_upgrade->m_uploadButton, CMD_FW_UPLOAD);
    EXPECT_EQ(slot, 9);
    Select(4242);
    press(m_upgrade->m_cancelButton, CMD_FW_CANCEL);
    EXPECT_EQ(slot, 9);

    // A lost proxy ends an upload under way.
    press(m_upgrade->m_uploadButton, CMD_FW_UPLOAD);
    EXPECT_EQ(slot, 7);
    m_proxy.DropStation();
    // No Poll is needed in this wait: the station notices the lost connection by itself.
    ASSERT_TRUE(RunUntil([&] { return !m_upgrade->m_cancelButton->IsEnabled(); }));
    EXPECT_EQ(Status(), "The link to the terminals is down; the upload has ended");
}

} // namespace
