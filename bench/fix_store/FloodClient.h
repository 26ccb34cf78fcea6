// Terminals that flood the station with fixes over loopback: each logs in,
// then sends its next packet as soon as the previous one is acknowledged.
#pragma once

#include "protocol/Records.h"

#include <cstdint>

struct CFloodResult {
    uint64_t acknowledged = 0; // fixes whose packet drew an ACK 7
    uint64_t unanswered = 0;   // fixes sent whose ACK never came
    int failedTerminals = 0;   // could not connect or log in
    int64_t startNs = 0;       // CLOCK_MONOTONIC: every terminal logged in
    int64_t endNs = 0;         // CLOCK_MONOTONIC: the last ACK arrived
    double ackMedianMs = 0;    // a packet's send to its ACK, over every packet
    double ackP99Ms = 0;
};

// The fix number n of terminal t; the raw run rebuilds the same rows.
xGpsFix_t FloodFix(int terminal, uint64_t n);

// Terminal t logs in with serial t + 1 and the pass phrase. With an
// interval each terminal sends a packet every intervalMs (the terminals
// spread over the interval) rather than as soon as the last one's ACK came.
CFloodResult RunFlood(int port, int terminals, int seconds, int fixesPerPacket, int intervalMs,
                      const char* passPhrase);

int64_t MonotonicNs();
