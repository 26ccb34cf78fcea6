// kovrin_terminals: lists, adds and removes the terminals allowed to log in
// to the station of the current user (the credential file under HOME).
//
//   kovrin_terminals add SERIAL      pass phrase read from standard input
//   kovrin_terminals remove SERIAL
//   kovrin_terminals list
//
// A list that cannot be read, or has lines that cannot be used, is named on
// standard error with a non-zero exit and is never rewritten.
#include "protocol/Records.h"
#include "server/TerminalCredentials.h"

#include <wx/init.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: kovrin_terminals add SERIAL   (pass phrase on standard input)\n"
                         "       kovrin_terminals remove SERIAL\n"
                         "       kovrin_terminals list\n");
    return 2;
}

// Names every problem the list has; true when there was one.
bool ReportProblems(CTerminalCredentials& credentials) {
    const std::vector<std::string> problems = credentials.Problems();
    for (const std::string& problem : problems) {
        std::fprintf(stderr, "kovrin_terminals: %s\n", problem.c_str());
    }
    return !problems.empty();
}

int Refused(CTerminalCredentials& credentials) {
    ReportProblems(credentials);
    std::fprintf(stderr, "kovrin_terminals: %s left unchanged\n", credentials.Path().c_str());
    return 1;
}

// Reads one line; typed at a terminal, it is not echoed.
std::string ReadPassPhrase() {
    std::string passPhrase;
    termios saved;
    const bool hide = ::isatty(STDIN_FILENO) != 0 && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (hide) {
        std::fprintf(stderr, "Pass phrase: ");
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::getline(std::cin, passPhrase);
    if (hide) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fprintf(stderr, "\n");
    }
    return passPhrase;
}

int Add(CTerminalCredentials& credentials, uint32_t serial) {
    std::string passPhrase = ReadPassPhrase();
    if (!passPhrase.empty() && passPhrase.back() == '\r') {
        passPhrase.pop_back();
    }
    if (passPhrase.empty()) {
        std::fprintf(stderr, "kovrin_terminals: the pass phrase is empty\n");
        return 1;
    }
    if (passPhrase.size() > CTerminalCredentials::kMaxPassPhrase) {
        std::fprintf(stderr, "kovrin_terminals: the pass phrase is longer than %zu bytes\n",
                     CTerminalCredentials::kMaxPassPhrase);
        return 1;
    }
    if (!CTerminalCredentials::IsValidPassPhrase(passPhrase)) {
        std::fprintf(stderr, "kovrin_terminals: the pass phrase contains a zero byte\n");
        return 1;
    }
    if (!credentials.Add(serial, passPhrase)) {
        return Refused(credentials);
    }
    return 0;
}

int Remove(CTerminalCredentials& credentials, uint32_t serial) {
    if (credentials.Remove(serial)) {
        return 0;
    }
    if (credentials.Problems().empty()) {
        std::fprintf(stderr, "kovrin_terminals: terminal %s is not listed\n",
                     FormatSerial(serial).c_str());
        return 1;
    }
    return Refused(credentials);
}

// The listed serials; a list that cannot be read, or has lines that
// cannot be used, is an error and not a shorter list.
int List(CTerminalCredentials& credentials) {
    for (uint32_t serial : credentials.List()) {
        std::printf("%s\n", FormatSerial(serial).c_str());
    }
    return ReportProblems(credentials) ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    wxInitializer initializer;
    // Problems go to standard error as the tool's own messages; with no log
    // sink installed the library's log lines are dropped.
    if (argc < 2) {
        return Usage();
    }
    const std::string command = argv[1];
    CTerminalCredentials credentials(CTerminalCredentials::DefaultPath());
    if (command == "list" && argc == 2) {
        return List(credentials);
    }
    if ((command != "add" && command != "remove") || argc != 3) {
        return Usage();
    }
    uint32_t serial = 0;
    if (!ParseSerialNumber(argv[2], serial)) {
        std::fprintf(stderr, "kovrin_terminals: '%s' is not a serial number (0 to 4294967295)\n",
                     argv[2]);
        return 1;
    }
    if (command == "add") {
        return Add(credentials, serial);
    }
    return Remove(credentials, serial);
}
