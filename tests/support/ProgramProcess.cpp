/*
 * Runs a program as a child and collects what it prints. The constructor joins the child's stdout
 * and stderr into one pipe, a reader thread appends from it to m_output under m_mutex, and Output
 * copies the text under the same lock. Wait polls for the exit status and then joins the reader;
 * the destructor first kills a program that has not been reaped.
 */
#include "ProgramProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <regex>

namespace {

// Waits up to timeoutMs for done(), checking every 10 ms.
template <typename Done> bool Within(int timeoutMs, Done done) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (done()) {
            return true;
        }
        ::poll(nullptr, 0, 10);
    }
    return done();
}

} // namespace

CProgramProcess::CProgramProcess(const std::string& program, const std::vector<std::string>& args) {
    // Built before the fork: the child of a threaded process may not allocate.
    std::vector<std::string> copies = args;
    std::string path = program;
    std::vector<char*> argv{path.data()};
    for (std::string& arg : copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    int fds[2];
    // Close-on-exec drops the original pipe ends at execv. The dup2 copies lack the flag and stay
    // open as the program's stdout and stderr.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(fds[1], STDERR_FILENO);
        ::dup2(fds[1], STDOUT_FILENO);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (m_pid < 0) {
        ::close(fds[0]);
        return;
    }
    // Set before the thread starts, because Read takes the descriptor from this member.
    m_readFd = fds[0];
    m_reader = std::thread([this] { Read(); });
}

CProgramProcess::~CProgramProcess() {
    if (m_pid > 0 && m_status < 0) {
        ::kill(m_pid, SIGKILL);
        Wait();
    }
    if (m_reader.joinable()) {
        m_reader.join();
    }
    if (m_readFd >= 0) {
        ::close(m_readFd);
    }
}

int CProgramProcess::Wait() {
    if (m_status >= 0 || m_pid <= 0) {
        return m_status;
    }
    Within(30000, [this] {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) != m_pid) {
            return false;
        }
        // A normal exit gives 0 to 255, a signal 128 plus its number: SIGKILL, 9, gives 137.
        // Neither is negative, so m_status < 0 means not yet reaped.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    });
    // Everything the program wrote is in Output() once Wait returns: the
    // reader ends at the end of the pipe, which the program's exit closes.
    if (m_status >= 0 && m_reader.joinable()) {
        m_reader.join();
    }
    return m_status;
}

void CProgramProcess::Signal(int signal) {
    // Once the child is reaped its id may pass to another process, so nothing is sent.
    if (m_pid > 0 && m_status < 0) {
        ::kill(m_pid, signal);
    }
}

std::string CProgramProcess::Output() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_output;
}

bool CProgramProcess::ProxyPorts(int& terminalPort, int& stationPort) {
    std::string output; // the match points into it
    std::smatch match;
    // A dot does not match a line break, so both ports come from the same line of output.
    const std::regex line("Terminals on port ([0-9]+) .*stations on [0-9.]+:([0-9]+)");
    const bool found = Within(10000, [&] {
        output = Output();
        return std::regex_search(output, match, line);
    });
    if (found) {
        terminalPort = std::stoi(match[1]);
        stationPort = std::stoi(match[2]);
    }
    return found;
}

void CProgramProcess::Read() {
    char chunk[512];
    while (true) {
        // Read without holding the lock, so Output stays available while the program is silent.
        const ssize_t n = ::read(m_readFd, chunk, sizeof chunk);
        if (n <= 0) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_output.append(chunk, static_cast<size_t>(n));
    }
}
