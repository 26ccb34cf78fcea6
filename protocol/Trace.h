// The debug trace: a second channel beside the application log for detail
// that only a developer wants. Messages go to one installed sink; with no
// sink they are dropped. Building without KOVRIN_KEEP_TRACE removes the
// channel altogether, so release builds pay nothing for it.
#pragma once

#include <functional>
#include <string>


using TraceSink = std::function<void(const std::string&)>;

#ifdef KOVRIN_KEEP_TRACE
constexpr bool kTraceCompiledIn = true;
// Installs the sink that receives formatted trace messages (empty = drop).
// Returns the previous one. Safe to call from any thread.
TraceSink SetTraceSink(TraceSink sink);
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
#else
constexpr bool kTraceCompiledIn = false;
inline TraceSink SetTraceSink(TraceSink) { return {}; }
inline void Trace(const char*, ...) __attribute__((format(printf, 1, 2)));
inline void Trace(const char*, ...) {}
#endif

