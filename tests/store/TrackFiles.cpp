/*
 * Turns exported track files back into ReadPoint values so that tests can compare them with stored
 * rows. KML and GPX go through gpsbabel, run by RunCommand, whose CSV output is then parsed; the
 * program's own CSV is parsed directly. Both readers check the exact header, split lines with the
 * same helpers and bring times to one form. They append to the caller's list, so points read
 * before a bad line stay in it when false is returned.
 */
#include "TrackFiles.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace {

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, ',')) {
        fields.push_back(field);
    }
    // getline yields nothing after a final comma, so the last empty field is added here: "a,b,"
    // gives three fields, not two.
    if (!line.empty() && line.back() == ',') {
        fields.emplace_back();
    }
    return fields;
}

std::string WithoutCr(std::string line) {
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

} // namespace

int RunCommand(const std::string& command, std::string* output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char block[4096];
    size_t read = 0;
    while ((read = std::fread(block, 1, sizeof block, pipe)) > 0) {
        output->append(block, read);
    }
    const int status = pclose(pipe);
    // -1 stands for a command that was ended by a signal as well as for a pipe that could not be
    // opened.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ReadWithGpsbabel(const std::string& format, const std::string& path,
                      std::vector<ReadPoint>* points) {
    std::string text;
    if (RunCommand("gpsbabel -t -i " + format + " -f '" + path + "' -o unicsv,utc=0 -F -", &text) !=
        0) {
        return false;
    }
    std::stringstream lines(text);
    std::string line;
    std::getline(lines, line);
    if (WithoutCr(line) != "No,Latitude,Longitude,Altitude,Date,Time") {
        return false;
    }
    while (std::getline(lines, line)) {
        const std::vector<std::string> fields = Fields(WithoutCr(line));
        if (fields.size() != 6) {
            return false;
        }
        std::string date = fields[4];
        for (char& c : date) {
            // Dates such as 2026/12/15 become 2026-12-15, the form of the stored times.
            c = c == '/' ? '-' : c;
        }
        points->push_back(
            {date + " " + fields[5], std::stod(fields[1]), std::stod(fields[2]), fields[3]});
    }
    return true;
}

bool ReadExportCsv(const std::string& path, std::vector<ReadPoint>* points) {
    std::ifstream file(path);
    std::string line;
    if (!std::getline(file, line) ||
        WithoutCr(line) != "time_utc,latitude,longitude,altitude,speed_knots") {
        return false;
    }
    while (std::getline(file, line)) {
        const std::vector<std::string> fields = Fields(WithoutCr(line));
        // A time such as 2026-12-15T00:00:00Z has 20 characters, with T at index 10 and Z at index
        // 19.
        if (fields.size() != 5 || fields[0].size() != 20 || fields[0][10] != 'T' ||
            fields[0][19] != 'Z') {
            return false;
        }
        points->push_back({fields[0].substr(0, 10) + " " + fields[0].substr(11, 8),
                           std::stod(fields[1]), std::stod(fields[2]), fields[3]});
    }
    return true;
}
