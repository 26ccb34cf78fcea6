#include "Trace.h"

#ifdef KOVRIN_KEEP_TRACE

#include "TextFormat.h"

#include <cstdarg>
#include <memory>
#include <mutex>

namespace {

std::mutex& SinkMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<TraceSink>& CurrentSink() {
    static std::shared_ptr<TraceSink> sink;
    return sink;
}

} // namespace

TraceSink SetTraceSink(TraceSink sink) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    auto previous = CurrentSink();
    CurrentSink() = sink ? std::make_shared<TraceSink>(std::move(sink)) : nullptr;
    return previous ? *previous : TraceSink();
}

void Trace(const char* format, ...) {
    std::shared_ptr<TraceSink> sink;
    {
        std::lock_guard<std::mutex> lock(SinkMutex());
        sink = CurrentSink();
    }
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
