// Command-line settings of the terminal simulator.
#pragma once

#include <cstdint>
#include <string>

struct CSimOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 1244;
    int count = 1;
    uint32_t firstSerial = 1000;
    std::string passPhrase; // required: no built-in pass phrase
    uint16_t deviceType = 1;
    uint16_t firmwareVersion = 100; // decimal digits, 123 reads 1.2.3
    double rate = 0.2;              // fix packets per second per terminal
    int fixesPerPacket = 5;
    double lzfRatio = 0.0;      // share of fix packets sent LZF-compressed
    bool flood = false;         // next fix packet as soon as the last is acknowledged
    long floodCount = 0;        // fix packets per terminal in flood mode, 0 = no limit
    double floodSeconds = 0;    // flood time, 0 = no limit
    double durationSeconds = 0; // whole run, 0 = until interrupted
    double keepAliveSeconds = 30;
    double alarmSeconds = 120;       // input alarm report period, 0 = never
    long alarmEvery = 0;             // an input alarm after every N fix packets, 0 = never
    int pressInput = 0;              // digital input (1 to 4) pressed right after each login
    double loginTimeoutSeconds = 10; // no login ACK by then: the login failed
    double ackTimeoutSeconds = 10;   // flood mode: no fix ACK by then: give up
    double reconnectSeconds = 3;     // pause after a reboot or a lost connection
    double pageTimeoutSeconds = 5;   // firmware page not delivered: ask again
    bool provision = false;
    bool progress = true;
    bool verbose = false;
};

// Fills options from argv. Returns false with a one-line reason in error
// for anything it cannot use; help is set for --help.
bool ParseSimOptions(int argc, char** argv, CSimOptions& options, std::string& error, bool& help);
std::string SimUsage(const char* program);
