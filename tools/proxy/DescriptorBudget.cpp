/*
 * Works out how many terminal slots fit under the open-file limit once the reserve and the waiting
 * stations are taken off, and words the refusal when the options ask for more.
 */
#include "tools/proxy/DescriptorBudget.h"

#include <algorithm>

long LargestSlotCount(long openFileLimit, int stationLimit) {
    // A limit of 1024 with 64 stations leaves 1024 - 64 - 64 = 896; a limit of 100 would give -28
    // and becomes 0.
    return std::max(0L, openFileLimit - kReservedDescriptors - stationLimit);
}

std::string SlotsProblem(const CProxyOptions& options, long openFileLimit) {
    const long largest = LargestSlotCount(openFileLimit, options.stationLimit);
    if (options.slots <= largest) {
        return {};
    }
    return "slots: " + std::to_string(options.slots) +
           " terminals need more than the open-file limit of " + std::to_string(openFileLimit) +
           " descriptors allows; it leaves room for " + std::to_string(largest) + " beside " +
           std::to_string(options.stationLimit) + " waiting stations (station-limit) and " +
           std::to_string(kReservedDescriptors) +
           " for the program's own files. Raise the limit (ulimit -n, or LimitNOFILE= in "
           "the unit) or lower slots";
}
