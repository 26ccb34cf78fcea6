/*
 * Formats a message and passes it to the installed sink on the calling thread.
 */
#include "Trace.h"

#ifdef KOVRIN_KEEP_TRACE

#include "SinkSlot.h"
#include "TextFormat.h"

#include <cstdarg>

namespace {

CSinkSlot<TraceSink>& Slot() {
    static CSinkSlot<TraceSink> slot;
    return slot;
}

} // namespace

TraceSink SetTraceSink(TraceSink sink) {
    return Slot().Swap(std::move(sink));
}

void Trace(const char* format, ...) {
    // Held until the call returns, so a concurrent SetTraceSink cannot destroy the sink in use.
    const std::shared_ptr<TraceSink> sink = Slot().Current();
    if (!sink) {
        return;
    }
    va_list args;
    va_start(args, format);
    const std::string text = FormatText(format, args);
    va_end(args);
    (*sink)(text);
}

#endif
