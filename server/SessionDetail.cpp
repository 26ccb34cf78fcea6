/*
 * One process-wide atomic flag, read and set without a lock.
 */
#include "server/SessionDetail.h"

#include <atomic>

namespace {

std::atomic<bool> g_logged{true};

} // namespace

void SetSessionDetailLogged(bool logged) {
    g_logged = logged;
}

bool SessionDetailLogged() {
    return g_logged;
}
