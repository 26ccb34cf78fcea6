// printf-style formatting into a std::string, for the log and trace channels.
#pragma once

#include <cstdarg>
#include <string>

std::string FormatText(const char* format, va_list args);
