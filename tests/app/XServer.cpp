/*
 * Runs helper programs for the window tests and cleans up after them. CChildProcess forks and
 * executes a program and keeps its process id in m_pid, where a value of 0 or less means there is
 * nothing to wait for or kill. StartPrivateDisplay builds on it: it starts the X server and learns
 * the display number through a pipe. RunCommand stands apart and goes through the shell with
 * popen.
 */
#include "XServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

CChildProcess::~CChildProcess() {
    Stop();
}

bool CChildProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& errFile) {
    // True only says that the fork worked. A program that cannot be executed shows up later, as a
    // child that exits with code 127.
    m_pid = fork();
    if (m_pid < 0) {
        return false;
    }
    if (m_pid == 0) {
        // A test that crashes must not leave its display or tray host behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        for (const std::string& entry : env) {
            putenv(const_cast<char*>(entry.c_str()));
        }
        if (!errFile.empty()) {
            const int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                dup2(fd, 2);
                close(fd);
            }
        }
        // Input and output go to /dev/null in any case, but standard error only when no errFile
        // was asked for, so the redirection made above survives.
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            if (errFile.empty()) {
                dup2(null, 2);
            }
        }
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit leaves out the exit handlers and stream buffers
        // that the child copied from the test process.
        _exit(127);
    }
    return true;
}

bool CChildProcess::Running() {
    return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0;
}

bool CChildProcess::WaitExit(int timeoutMs, int* status) {
    if (m_pid <= 0) {
        return true;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        int st = 0;
        const pid_t done = waitpid(m_pid, &st, WNOHANG);
        // ECHILD means the child has already been collected, which counts as ended; the status is
        // then 0.
        if (done == m_pid || (done < 0 && errno == ECHILD)) {
            m_pid = -1;
            if (status != nullptr) {
                *status = st;
            }
            return true;
        }
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void CChildProcess::Stop() {
    if (m_pid <= 0) {
        return;
    }
    // SIGTERM gives the child up to two seconds to end by itself. WaitExit also collects it after
    // SIGKILL, so that no zombie stays.
    kill(m_pid, SIGTERM);
    if (!WaitExit(2000)) {
        kill(m_pid, SIGKILL);
        WaitExit(2000);
    }
    m_pid = -1;
}

std::string StartPrivateDisplay(CChildProcess& server) {
    int fds[2];
    if (pipe(fds) != 0) {
        return std::string();
    }
    // The server is told the descriptor as text. It can write to it because descriptors from
    // pipe() stay open across exec.
    const std::string fd = std::to_string(fds[1]);
    if (!server.Start({"Xvfb", "-displayfd", fd, "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                       "-noreset"})) {
        close(fds[0]);
        close(fds[1]);
        return std::string();
    }
    // With the parent's copy of the write end closed, read reports the end of the pipe if the
    // server dies without giving a number.
    close(fds[1]);
    std::string number;
    pollfd pfd = {fds[0], POLLIN, 0};
    // The ten seconds count anew for each byte. With the bytes "99" and a newline, number becomes
    // "99" and the result ":99".
    while (poll(&pfd, 1, 10000) > 0) {
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n') {
            break;
        }
        number += c;
    }
    close(fds[0]);
    return number.empty() ? std::string() : ":" + number;
}

int RunCommand(const std::string& command, std::string* output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::string text;
    char buffer[256];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        text.append(buffer, n);
    }
    // pclose gives a wait status, not the bare exit code: a command that exits with 1 comes back
    // as 256.
    const int status = pclose(pipe);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    if (output != nullptr) {
        *output = text;
    }
    return status;
}
