// The proxy server's access key: what a station's CMD_HELLO must carry
// after its first four bytes before the station sees anything.
#pragma once

#include "protocol/Records.h"

#include <string>

// Up to 31 bytes (the field ends with a zero), no zero byte; empty means
// stations need no key.
bool IsValidAccessKey(const std::string& key);
// True when the greeting carries key, zero-padded (all zero for no key).
// Compares every byte whatever differs, so timing tells nothing.
bool GreetingMatches(const uint8_t* payload, int length, const std::string& key);
