// Settings of kovrin_proxy: built-in defaults, then the settings file,
// then the command line, each overriding the one before.
#pragma once

#include "store/FixStore.h"

#include <cstddef>
#include <string>

struct CProxyOptions {
    std::string settingsFile;     // empty: none read
    std::string dataFolder = "."; // gps.db lives here, unless database.host is set
    std::string credentials;      // empty: the default list under HOME
    int terminalPort = 1244;
    std::string stationAddress = "127.0.0.1";
    int stationPort = 3590;
    std::string accessKey; // settings file only: a command line is visible to all
    size_t stationBufferKb = 1024;
    int stallTimeoutSeconds = 30;
    int greetingTimeoutSeconds = 10;
    int stationLimit = 64; // stations held that have not greeted; the oldest goes first
    // Session detail and the debug trace in the log (--trace).
    bool trace = false;
    int slots = 200;
    int pendingLoginsPerAddress = 20; // more are closed at once
    int maxFixesPerPacket = 500;      // more: the packet is kept as a rejected packet
    int maxFixesPerSecond = 2000;     // more: the terminal is read more slowly; 0 = no limit
    // A PostgreSQL server when host is set; the password only from the
    // settings file, which must then be mode 600.
    DbParams database;
};

// Fills options from argv and the settings file it names (--settings).
// Returns false with a one-line reason in error for anything it cannot use;
// help is set for --help.
bool ParseProxyOptions(int argc, char** argv, CProxyOptions& options, std::string& error,
                       bool& help);
// Reads "key = value" lines ('#' starts a comment) into options.
bool ReadProxySettings(const std::string& path, CProxyOptions& options, std::string& error);
std::string ProxyUsage(const char* program);
