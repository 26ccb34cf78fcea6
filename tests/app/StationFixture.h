// Starts and ends the station inside the test process, with HOME and the
// working folder in a fresh temporary folder, and reads its window.
#pragma once

#include "GuiWait.h"
#include "MainFrame.h"
#include "ModalRecorder.h"
#include "TervalaApp.h"

#include <gtest/gtest.h>
#include <wx/timer.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class wxMenuItem;

class CStationFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes $HOME/.kovrin_server.
    void WriteConfig(const std::string& text);
    std::string ReadConfig();
    // The value of a key in the saved configuration file ("" when absent).
    std::string SavedValue(const std::string& group, const std::string& key);

    bool Start();
    // Starts the station with its internal server on a free port (stored in
    // port), where the given terminals may log in with "pass<serial>".
    void StartWithInternalServer(const std::vector<uint32_t>& serials, int& port);
    // Ends the station through the tray's exit command and runs OnExit.
    void Exit();
    // Ends a station whose window is already gone.
    void FinishExit();

    CTervalaApp& App() { return wxGetApp(); }
    CMainFrame* Frame() { return wxGetApp().m_mainFrame; }
    wxMenuItem* MenuItem(int id);
    // Sends a menu command as choosing the menu item does.
    void Command(int id);
    std::string LogText();
    // The serial numbers of the terminal list's online terminals, in row order.
    std::vector<std::string> ListRows();
    // One column of every row of the terminal list (by default the serial numbers).
    std::vector<std::string> AllListRows(int column = 1);

    std::string m_home;
    bool m_running = false;
    // Answers every modal dialog, so an unexpected one fails a test instead
    // of hanging it.
    CModalRecorder m_dialogs;
};

// Runs action once ready() holds, checked every few milliseconds from
// whichever event loop runs, a modal dialog's included.
class CWhenReady : public wxTimer {
public:
    CWhenReady(std::function<bool()> ready, std::function<void()> action);
    void Notify() override;

private:
    std::function<bool()> m_ready;
    std::function<void()> m_action;
};

// A loopback port held bound without listening while alive: a connection to
// it is refused, and no other program can take the port meanwhile.
class CRefusingPort {
public:
    CRefusingPort();
    ~CRefusingPort();
    CRefusingPort(const CRefusingPort&) = delete;
    CRefusingPort& operator=(const CRefusingPort&) = delete;
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};
