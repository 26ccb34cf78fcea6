/*
 * Formats log calls and passes the text to the installed sink. Deliver holds its own shared
 * reference to the sink, so a swap on another thread cannot destroy it during the call; without a
 * sink nothing is formatted.
 */
#include "Log.h"

#include "SinkSlot.h"
#include "TextFormat.h"

#include <cstdarg>

namespace {

CSinkSlot<LogSink>& Slot() {
    static CSinkSlot<LogSink> slot;
    return slot;
}

void Deliver(LogLevel level, const char* format, va_list args) {
    const std::shared_ptr<LogSink> sink = Slot().Current();
    if (sink) {
        (*sink)(level, FormatText(format, args));
    }
}

} // namespace

LogSink SetLogSink(LogSink sink) {
    return Slot().Swap(std::move(sink));
}

void LogMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Deliver(LogLevel::Message, format, args);
    va_end(args);
}

void LogWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Deliver(LogLevel::Warning, format, args);
    va_end(args);
}
