// kovrin_terminals: lists, adds and removes the terminals allowed to log in
// to the station of the current user (the credential file under HOME).
//
//   kovrin_terminals add SERIAL      pass phrase read from standard input
//   kovrin_terminals remove SERIAL
//   kovrin_terminals list
#include "protocol/Records.h"
#include "server/TerminalCredentials.h"

#include <wx/init.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: kovrin_terminals add SERIAL   (pass phrase on standard input)\n"
                         "       kovrin_terminals remove SERIAL\n"
                         "       kovrin_terminals list\n");
    return 2;
}

bool ParseSerial(const char* text, uint32_t& serial) {
    const size_t length = std::strlen(text);
    if (length == 0 || length > 10) {
        return false;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (value > 0xFFFFFFFFu) {
        return false;
    }
    serial = static_cast<uint32_t>(value);
    return true;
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
        std::fprintf(stderr, "kovrin_terminals: could not write %s\n", credentials.Path().c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    wxInitializer initializer;
    if (argc < 2) {
        return Usage();
    }
    const std::string command = argv[1];
    CTerminalCredentials credentials(CTerminalCredentials::DefaultPath());
    if (command == "list" && argc == 2) {
        for (uint32_t serial : credentials.List()) {
            std::printf("%s\n", FormatSerial(serial).c_str());
        }
        return 0;
    }
    if ((command != "add" && command != "remove") || argc != 3) {
        return Usage();
    }
    uint32_t serial = 0;
    if (!ParseSerial(argv[2], serial)) {
        std::fprintf(stderr, "kovrin_terminals: '%s' is not a serial number (0 to 4294967295)\n",
                     argv[2]);
        return 1;
    }
    if (command == "add") {
        return Add(credentials, serial);
    }
    if (!credentials.Remove(serial)) {
        std::fprintf(stderr, "kovrin_terminals: terminal %s is not listed\n",
                     FormatSerial(serial).c_str());
        return 1;
    }
    return 0;
}
