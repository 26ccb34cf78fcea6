// A program the tests start with its standard output and error read line
// by line (kovrin_proxy, seen from its own tests and the station's).
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CProgramProcess {
public:
    CProgramProcess(const std::string& program, const std::vector<std::string>& args);
    ~CProgramProcess();
    CProgramProcess(const CProgramProcess&) = delete;
    CProgramProcess& operator=(const CProgramProcess&) = delete;

    // The exit status (128 + signal when a signal ended it), waiting up to
    // 30 s; -1 when it has not ended. Once it has ended, Output() holds all
    // the program wrote.
    int Wait();
    void Signal(int signal);
    std::string Output();
    // The terminal and station ports of kovrin_proxy's start-up line, once
    // it is there (within 10 s).
    bool ProxyPorts(int& terminalPort, int& stationPort);

private:
    void Read();

    pid_t m_pid = -1;
    int m_status = -1;
    int m_readFd = -1;
    std::mutex m_mutex;
    std::string m_output;
    std::thread m_reader;
};
