// Texts the export formats share: times in ISO 8601 UTC and numbers with a
// '.' decimal point whatever the process locale is.
#pragma once

#include <string>

struct GpsFixView;

// "2026-12-15 08:00:00" (a stored fix time) as "2026-12-15T08:00:00Z";
// false when the stored text is not a time of that form.
bool IsoTimeText(const std::string& stored, std::string* iso);
// Appends the value in the fewest decimals that read back as the same
// float, never in exponent notation; nothing for NaN or infinities.
void AppendNumber(std::string& out, float value);
// A fix that can go into a track file: a position on the globe (0, 0 is a
// receiver without a fix) and a well-formed time.
bool IsExportable(const GpsFixView& fix);
// Text with &, <, >, " and ' written as XML entities.
std::string XmlEscaped(const std::string& text);
