// Timing, buffer sizes and limits of the listener and the sessions. The
// defaults are what terminals and operators see; tests shorten them to run
// quickly.
#pragma once

#include "server/FixWriterTiming.h"
#include "server/Outbox.h"

#include <cstddef>

struct CServerTiming {
    static constexpr int kDefaultMaxFixesPerPacket = 500;
    static constexpr int kDefaultMaxFixesPerSecond = 2000;
    int loginDeadlineMs = 60000;     // a session must log in within this time
    int inactivityMs = 300000;       // a session must complete a frame within this time
    int loginPauseMs = 1000;         // spacing of the requests that follow a login
    int firmwareStartRetryMs = 6000; // retry after a start or retry packet
    int firmwarePageRetryMs = 15000; // retry after a page packet
    int acceptWaitMs = 1000;         // longest wait of the listener for a connection
    int fullPauseMs = 1000;          // listener pause before the next sweep while full
    int deadlineCheckMs = 1000;      // longest idle wait of a session
    int sendTimeoutMs = 5000;    // a frame the terminal does not take in this time ends the session
    int stopSessionWaitMs = 500; // how long Stop waits for each session to end
    int stopListenerWaitMs = 2000;           // how long Stop waits for the listener to end
    size_t outboxBytes = COutbox::kCapacity; // frames queued per terminal
    int sendBufferBytes = 64 * 1024;         // kernel send buffer per terminal, beside its outbox
    // Fixes one packet may carry once expanded; a packet with more is kept
    // whole as a rejected packet instead (a plain packet holds at most 62).
    int maxFixesPerPacket = kDefaultMaxFixesPerPacket;
    // Fixes one terminal may send per second; a terminal sending more is
    // read from more slowly, never refused. 0: no limit.
    int maxFixesPerSecond = kDefaultMaxFixesPerSecond;
    CFixWriterTiming fixWriter;
};
