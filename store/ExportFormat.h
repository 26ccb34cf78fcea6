// The file formats a track is exported to.
#pragma once

#include <string>

enum class EExportFormat { Kml, Gpx, Csv };

// "kml", "gpx", "csv": the name on the command line and the file extension.
const char* ExportFormatName(EExportFormat format);
// Accepts the names above in any case; false for anything else.
bool ParseExportFormat(const std::string& name, EExportFormat* format);
