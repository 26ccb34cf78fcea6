// Private X displays and helper programs for the window tests. Every test
// process gets its own virtual display, so a tray host started by one test
// never shows up in another running beside it.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// A child process, ended (SIGTERM, then SIGKILL) when the object goes.
class CChildProcess {
public:
    CChildProcess() = default;
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Starts argv[0] (searched in PATH) with the given extra environment
    // entries ("NAME=value"); standard error goes to errFile when given.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               const std::string& errFile = std::string());
    bool Running();
    // Waits for the exit; false when still running after timeoutMs.
    bool WaitExit(int timeoutMs, int* status = nullptr);
    void Stop();
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// Starts "Xvfb -displayfd" and returns its display name (":N"), or empty.
std::string StartPrivateDisplay(CChildProcess& server);

// Runs a command, returns its standard output (trimmed) and exit status.
int RunCommand(const std::string& command, std::string* output = nullptr);
