// What the fix writer has taken from the sessions and not yet stored.
#pragma once

#include <cstddef>

struct CWriterHolds {
    size_t fixes = 0;
    size_t rejected = 0; // packets kept whole for the table of rejected packets
    size_t alarms = 0;
};
