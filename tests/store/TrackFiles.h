// Reading exported track files back for comparison: gpsbabel turns KML and
// GPX into its CSV form; CSV files are split by a strict reader here.
#pragma once

#include <string>
#include <vector>

// One point as read back from a file.
struct ReadPoint {
    std::string time; // YYYY-MM-DD HH:MM:SS, UTC
    double latitude = 0;
    double longitude = 0;
    std::string altitude; // as written; empty when absent
};

// Runs gpsbabel on a KML or GPX file ("kml", "gpx"); false when it fails.
bool ReadWithGpsbabel(const std::string& format, const std::string& path,
                      std::vector<ReadPoint>* points);
// Reads an exported CSV file; false when a line does not have the header's
// five fields or the header is not the expected one.
bool ReadExportCsv(const std::string& path, std::vector<ReadPoint>* points);
// Runs a command through the shell; its exit status, its standard output.
int RunCommand(const std::string& command, std::string* output);
