// Writes a terminal's input alarms over a time range to a CSV file, one row
// per alarm in the order they arrived, like a track export: under a
// temporary name renamed when complete, no file for an empty range.
#pragma once

#include "store/FixStore.h"
#include "store/TrackExport.h"

#include <string>

// The header row of the file.
extern const char* const kAlarmCsvHeader;

// `written` counts the alarms in the file.
ExportResult ExportAlarms(CFixStore& db, uint32_t serial, const FixTimeRange& range,
                          const std::string& path);
