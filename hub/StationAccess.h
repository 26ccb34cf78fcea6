// The proxy server's access key: what a station's CMD_HELLO must carry
// after its first four bytes before the station sees anything.
#pragma once

#include "protocol/Records.h"

#include <string>

// Up to 31 bytes (the field ends with a zero), no zero byte; empty means
// stations need no key.
bool IsValidAccessKey(const std::string& key);
// What is wrong with a station's greeting, for the log: empty when it is a
// greeting record carrying key, zero-padded (all zero for no key). Compares
// every key byte whatever differs, so timing tells nothing.
std::string GreetingProblem(const uint8_t* payload, int length, const std::string& key);
