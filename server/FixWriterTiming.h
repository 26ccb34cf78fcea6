// How often the fix writer passes and how it waits for a store that is not
// there or refuses writes. The defaults are what operators see; tests
// shorten them.
#pragma once

struct CFixWriterTiming {
    int passPeriodMs = 15000;    // longest wait between two passes
    int openRetryPauseMs = 3000; // pause between attempts to open the store, and
                                 // the first between attempts to write fixes it refused
    int retryPauseMaxMs = 60000; // the retry pause doubles up to this while refused
};
