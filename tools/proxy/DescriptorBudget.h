// How many terminals the open-file limit lets kovrin_proxy serve: each
// slot holds a socket, and so does every station, beside the program's
// own files (store, lists, listening sockets, firmware images).
#pragma once

#include "tools/proxy/ProxyOptions.h"

#include <string>

// Descriptors kept for the program's own files and the admitted stations.
constexpr long kReservedDescriptors = 64;

// The most slots openFileLimit leaves room for, beside the stations that
// may wait for their greeting; 0 when it leaves none.
long LargestSlotCount(long openFileLimit, int stationLimit);
// Why options.slots cannot be served under openFileLimit, naming the
// limit; empty when they can.
std::string SlotsProblem(const CProxyOptions& options, long openFileLimit);
