#include "hub/StationAccess.h"

#include <cstring>

bool IsValidAccessKey(const std::string& key) {
    return key.size() < sizeof(xProxyHello_t::key) && key.find('\0') == std::string::npos;
}

bool GreetingMatches(const uint8_t* payload, int length, const std::string& key) {
    xProxyHello_t hello;
    if (length < 0 || !ReadRecord(payload, static_cast<size_t>(length), hello) ||
        hello.magic != kProxyHelloMagic || !IsValidAccessKey(key)) {
        return false;
    }
    char expected[sizeof hello.key] = {};
    std::memcpy(expected, key.data(), key.size());
    unsigned difference = 0;
    for (size_t i = 0; i < sizeof expected; ++i) {
        difference |= static_cast<unsigned>(expected[i] ^ hello.key[i]);
    }
    return difference == 0;
}
