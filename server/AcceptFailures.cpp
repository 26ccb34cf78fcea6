/*
 * Sorts accept errors into those to retry at once and those that need a pause, and logs a run of
 * the latter once when it starts and once when it ends.
 */
#include "server/AcceptFailures.h"

#include "protocol/Log.h"

#include <cerrno>
#include <cstring>

CAcceptFailures::CAcceptFailures(std::string what, int pauseMs)
    : m_what(std::move(what)), m_pauseMs(pauseMs) {}

bool CAcceptFailures::Failed(int error) {
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED) {
        return false;
    }
    if (!m_logged) {
        m_logged = true;
        LogMessage("Cannot accept %s: %s; trying again every %d ms", m_what.c_str(),
                   std::strerror(error), m_pauseMs);
    }
    return true;
}

void CAcceptFailures::Succeeded() {
    // Without this test each accepted connection would write the line.
    if (m_logged) {
        m_logged = false;
        LogMessage("Accepting %s again", m_what.c_str());
    }
}
