// The application log: the lines an operator reads. The libraries below the
// windows log only through here; each program installs the one sink that
// shows them (the desktop's log pane, kovrin_proxy's standard error, a
// recorder in tests). With no sink installed lines are dropped.
#pragma once

#include <functional>
#include <string>

enum class LogLevel { Message, Warning };

// Called on the logging thread with the whole formatted text of one call,
// as given (a trailing newline included). It must not block for long.
using LogSink = std::function<void(LogLevel, const std::string&)>;

// Installs the sink (empty = drop lines) and returns the previous one. Any
// thread; a call already in the old sink may still finish after the swap.
LogSink SetLogSink(LogSink sink);

void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
