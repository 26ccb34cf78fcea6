#include "Log.h"

#include "TextFormat.h"

#include <cstdarg>
#include <memory>
#include <mutex>

namespace {

std::mutex& SinkMutex() {
    static std::mutex mutex;
    return mutex;
}

// Shared so that a call in progress keeps its sink alive while another
// thread installs a new one; the sink itself runs outside the lock.
std::shared_ptr<LogSink>& CurrentSink() {
    static std::shared_ptr<LogSink> sink;
    return sink;
}

std::shared_ptr<LogSink> InstalledSink() {
    std::lock_guard<std::mutex> lock(SinkMutex());
    return CurrentSink();
}

void Deliver(LogLevel level, const char* format, va_list args) {
    const std::shared_ptr<LogSink> sink = InstalledSink();
    if (sink) {
        (*sink)(level, FormatText(format, args));
    }
}

} // namespace

LogSink SetLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    auto previous = CurrentSink();
    CurrentSink() = sink ? std::make_shared<LogSink>(std::move(sink)) : nullptr;
    return previous ? *previous : LogSink();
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
