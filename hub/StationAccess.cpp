/*
 * Checks a station's greeting by size, marker and access key, and returns the first problem as
 * text for the hub's log, or an empty string to admit it.
 */
#include "hub/StationAccess.h"

#include <cstring>

bool IsValidAccessKey(const std::string& key) {
    // Strictly shorter than the field, so at least one zero byte of padding always follows the
    // key.
    return key.size() < sizeof(xProxyHello_t::key) && key.find('\0') == std::string::npos;
}

std::string GreetingProblem(const uint8_t* payload, int length, const std::string& key) {
    xProxyHello_t hello;
    if (length < 0 || !ReadRecord(payload, static_cast<size_t>(length), hello)) {
        return "its greeting is " + std::to_string(length) + " bytes long, not " +
               std::to_string(sizeof hello);
    }
    if (hello.magic != kProxyHelloMagic) {
        return "its greeting does not start with the FF FF FF FF marker";
    }
    if (!IsValidAccessKey(key)) {
        return "the access key set here is not usable";
    }
    char expected[sizeof hello.key] = {};
    std::memcpy(expected, key.data(), key.size());
    unsigned difference = 0;
    for (size_t i = 0; i < sizeof expected; ++i) {
        // Compares the whole padded field without stopping early, so the time taken does not show
        // where a mismatch lies.
        difference |= static_cast<unsigned>(expected[i] ^ hello.key[i]);
    }
    if (difference == 0) {
        return {};
    }
    return key.empty() ? "its greeting carries an access key, and none is set here"
                       : "its greeting does not carry the access key";
}
