// Waiting in window tests: the event loop runs while a test waits, so what
// the station queues for its windows is handled.
#pragma once

#include "Wait.h"

#include <functional>

// Runs the event loop until done() holds; false when it still does not after
// timeoutMs (which only guards against a hang).
bool RunUntil(const std::function<bool()>& done, int timeoutMs = kHangGuardMs);

// Queues a marker behind everything already queued for the GUI thread and
// runs the event loop until the marker has run: whatever was queued before
// the call has been handled. Work another thread has not queued yet is not
// covered; wait for that thread's own marker first.
bool RunQueued();
