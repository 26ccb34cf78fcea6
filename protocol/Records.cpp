#include "Records.h"

#include <cstdio>

std::string FormatVersion(unsigned version) {
    char text[40];
    std::snprintf(text, sizeof text, "%u.%u.%u", version / 100, (version % 100) / 10, version % 10);
    return text;
}

std::string FormatSerial(uint32_t serial) {
    char text[16];
    std::snprintf(text, sizeof text, "%06u", serial);
    return text;
}

std::string PassPhraseOf(const xAuthInfo_t& auth) {
    size_t len = 0;
    while (len < sizeof auth.passPhrase && auth.passPhrase[len] != '\0') {
        ++len;
    }
    return std::string(auth.passPhrase, len);
}
