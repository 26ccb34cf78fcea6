/*
 * Turns export formats into their lower-case names and back; parsing compares with the naming
 * function's own results, so each spelling is written once.
 */
#include "store/ExportFormat.h"

#include <algorithm>
#include <cctype>

const char* ExportFormatName(EExportFormat format) {
    switch (format) {
    case EExportFormat::Kml:
        return "kml";
    case EExportFormat::Gpx:
        return "gpx";
    case EExportFormat::Csv:
        return "csv";
    }
    return "";
}

bool ParseExportFormat(const std::string& name, EExportFormat* format) {
    std::string lower = name;
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which plain chars above 127 can be.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (EExportFormat candidate : {EExportFormat::Kml, EExportFormat::Gpx, EExportFormat::Csv}) {
        if (lower == ExportFormatName(candidate)) {
            *format = candidate;
            return true;
        }
    }
    return false;
}
