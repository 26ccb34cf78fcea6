// kovrin_export: writes a terminal's fixes over a time range to a KML,
// GPX or CSV file, or its input alarms to a CSV file, for scripts and cron
// jobs. Reads the station's gps.db,
// or its PostgreSQL database, beside a running station without disturbing it.
#include "protocol/Log.h"
#include "store/AlarmExport.h"
#include "store/FixStoreFactory.h"
#include "store/PasswordFileAccess.h"
#include "store/PgDatabase.h"
#include "store/TimeRanges.h"
#include "store/TrackExport.h"

#include <wx/init.h>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

// libpq's connect timeout, the longest a connection attempt takes.
constexpr int kConnectWaitMs = 5000;

// Shown on stdout for --help and on stderr after a bad argument. The exit statuses it lists are
// produced in two places, 2 by Usage and the rest by main, so a change in either has to be
// repeated here.
constexpr const char* kUsage =
    "usage: kovrin_export --serial N --output FILE [--format kml|gpx|csv] [--alarms]\n"
    "                     (--range last-hour|today|yesterday|last-7-days\n"
    "                      | --from TIME --to TIME) [--db DIR]\n"
    "                     [--db-host HOST [--db-port PORT] [--db-name NAME]\n"
    "                      [--db-user USER] [--db-password-file FILE] [--db-ssl-only]]\n"
    "\n"
    "Writes the fixes of terminal N with times from --from up to but not\n"
    "including --to to FILE. TIME is UTC: YYYY-MM-DD, \"YYYY-MM-DD HH:MM:SS\"\n"
    "or YYYY-MM-DDTHH:MM:SSZ. --range days are local days. The format is\n"
    "taken from FILE's extension unless --format names it. DIR holds gps.db\n"
    "(default: the working directory).\n"
    "\n"
    "With --alarms the terminal's input alarms with times in the range go to\n"
    "FILE as CSV instead, one row per alarm in the order they arrived; an\n"
    "alarm whose time the terminal did not know counts by its arrival.\n"
    "\n"
    "With --db-host the fixes are read from that PostgreSQL server instead,\n"
    "with the station's Database preferences. The password is the first line\n"
    "of FILE, which must be readable by its owner only (mode 600); without it\n"
    "libpq's ~/.pgpass or PGPASSWORD apply. --db-ssl-only refuses a\n"
    "connection without TLS.\n"
    "\n"
    "Exit status: 0 file written, 1 failure, 2 bad arguments, 3 no fixes (alarms) in\n"
    "the range (no file written).\n";

// Returns the bad-arguments status itself, so that Parse can report a problem and leave with a
// single return statement.
int Usage(const std::string& problem) {
    std::fprintf(stderr, "kovrin_export: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

// What Parse collects and main acts on. The has flags record that an option was given, which the
// values alone can't show: serial 0, for example, passes ParseSerial like other numbers.
struct Options {
    ExportRequest request;
    bool hasSerial = false;
    bool hasFormat = false;
    bool hasFrom = false;
    bool hasTo = false;
    bool hasPreset = false;
    bool alarms = false;
    std::string dbDir = ".";
    DbParams database;
    std::string passwordFile;
};

bool ParseSerial(const std::string& text, uint32_t* serial) {
    // At most ten digits keeps std::stoull from overflowing, and the digit test keeps it from
    // throwing on text or accepting a sign.
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const unsigned long long value = std::stoull(text);
    *serial = static_cast<uint32_t>(value);
    // Ten digits can still exceed 32 bits: 4294967295 passes, while 4294967296 is cut to 0 by the
    // cast above and refused here. On false *serial may therefore hold a meaningless number.
    return value <= UINT32_MAX;
}

// Returns 0 when the options are complete, else the exit status.
int Parse(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            std::fputs(kUsage, stdout);
            // Negative marks help as answered; main turns it into exit status 0. It takes effect
            // at once, so arguments after it are not checked, but a mistake before it has already
            // ended the parse.
            return -1;
        }
        // The options without a value have to be handled before the check for a following
        // argument; below it they would swallow the next option or fail as the last one.
        if (name == "--db-ssl-only") {
            options->database.sslOnly = true;
            continue;
        }
        if (name == "--alarms") {
            options->alarms = true;
            continue;
        }
        if (i + 1 >= argc) {
            return Usage(name + " needs a value");
        }
        const std::string value = argv[++i];
        ExportRequest& request = options->request;
        if (name == "--serial") {
            if (!ParseSerial(value, &request.serial)) {
                return Usage("not a serial number: " + value);
            }
            options->hasSerial = true;
        } else if (name == "--format") {
            if (!ParseExportFormat(value, &request.format)) {
                return Usage("unknown format: " + value);
            }
            options->hasFormat = true;
        } else if (name == "--output") {
            request.path = value;
        } else if (name == "--from" || name == "--to") {
            // A reference to the chosen end of the range lets one branch parse both options. When
            // an option is repeated, the later one wins.
            int64_t& bound = name == "--from" ? request.range.from : request.range.to;
            if (!ParseUtcTime(value, &bound)) {
                return Usage("not a time, or a day that does not exist: " + value);
            }
            (name == "--from" ? options->hasFrom : options->hasTo) = true;
        } else if (name == "--range") {
            ERangePreset preset;
            if (!ParseRangePreset(value, &preset)) {
                return Usage("unknown range: " + value);
            }
            // The preset becomes fixed bounds here, from the clock at parse time. It fills the
            // same range as --from and --to, and the check after the loop refuses a mix of them.
            request.range = PresetRange(preset, static_cast<int64_t>(std::time(nullptr)));
            options->hasPreset = true;
        } else if (name == "--db") {
            options->dbDir = value;
        } else if (name == "--db-host") {
            options->database.host = value;
        } else if (name == "--db-port") {
            // The order of the tests matters: std::stoi throws on empty or non-numeric text, and
            // five digits, at most 99999, fit an int. The port is then kept as text.
            if (value.empty() || value.size() > 5 ||
                value.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(value) < 1 || std::stoi(value) > 65535) {
                return Usage("not a port: " + value);
            }
            options->database.port = value;
        } else if (name == "--db-name") {
            options->database.database = value;
        } else if (name == "--db-user") {
            options->database.user = value;
        } else if (name == "--db-password-file") {
            options->passwordFile = value;
        } else {
            return Usage("unknown option: " + name);
        }
    }
    // These checks wait until the whole command line is read, so the options may come in whichever
    // order. An empty --output value counts as missing.
    if (!options->hasSerial || options->request.path.empty()) {
        return Usage("--serial and --output are required");
    }
    // The first test catches --range together with a bound (both sides true) and no range at all
    // (both false). A lone --from passes it, as false differs from true, and is caught by the
    // second test.
    if (options->hasPreset == (options->hasFrom || options->hasTo) ||
        (!options->hasPreset && !(options->hasFrom && options->hasTo))) {
        return Usage("give either --range or both --from and --to");
    }
    // An empty host means gps.db, where these settings would have no effect, so they are refused
    // rather than silently dropped.
    if (options->database.host.empty() &&
        (!options->database.port.empty() || !options->database.database.empty() ||
         !options->database.user.empty() || !options->passwordFile.empty() ||
         options->database.sslOnly)) {
        return Usage("the database options need --db-host");
    }
    if (options->alarms) {
        if (options->hasFormat && options->request.format != EExportFormat::Csv) {
            return Usage("--alarms writes CSV only");
        }
        // With --alarms the extension is not consulted: --output a.kml --alarms still writes CSV.
        options->request.format = EExportFormat::Csv;
    } else if (!options->hasFormat) {
        const std::string extension =
            std::filesystem::path(options->request.path).extension().string();
        // The extension comes with its dot, so ".gpx" is looked up as "gpx". Testing for empty
        // first matters, because substr(1) throws on an empty string.
        if (extension.empty() ||
            !ParseExportFormat(extension.substr(1), &options->request.format)) {
            return Usage("give --format: the output's extension names no format");
        }
    }
    return 0;
}

// The store's log lines on standard error, each after the program's name
// like every other message of the program, without a clock time.
void WriteNamedLogLine(LogLevel, const std::string& text) {
    std::string line = text;
    // The line's own ending is taken off because the print below adds one; otherwise blank lines
    // would appear between messages.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    std::fprintf(stderr, "kovrin_export: %s\n", line.c_str());
}

// The first line of a file only its owner may read.
bool ReadPassword(const std::string& path, DbParams& database) {
    std::string error;
    std::ifstream file(path);
    if (!file) {
        std::fprintf(stderr, "kovrin_export: %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    if (!IsPrivateFile(path, "a database password", &error)) {
        std::fprintf(stderr, "kovrin_export: %s\n", error.c_str());
        return false;
    }
    std::getline(file, database.password);
    // std::getline removes the \n but leaves the \r of a file with Windows line ends, which would
    // become part of the password.
    if (!database.password.empty() && database.password.back() == '\r') {
        database.password.pop_back();
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    const int parsed = Parse(argc, argv, &options);
    if (parsed != 0) {
        return parsed < 0 ? 0 : parsed;
    }
    // Declared before the store, so it is destroyed after it: the toolkit stays up until the store
    // is gone.
    wxInitializer toolkit;
    if (!toolkit.IsOk()) {
        std::fprintf(stderr, "kovrin_export: cannot start the toolkit\n");
        return 1;
    }
    // Installed before the store is made, so that lines logged while making and opening it already
    // carry the program's name.
    SetLogSink(WriteNamedLogLine);

    std::string where;
    if (options.database.host.empty()) {
        std::error_code error;
        // Has to come before the chdir below. A relative --output t.kml given in /home/a would
        // otherwise end up in the --db folder instead of /home/a/t.kml.
        options.request.path = std::filesystem::absolute(options.request.path, error).string();
        options.database.queriesOnly = true;
        const std::filesystem::path db = std::filesystem::path(options.dbDir) / "gps.db";
        where = db.string();
        // The store opens gps.db in the working directory and would create an
        // empty one; a mistyped folder is an error instead.
        if (!std::filesystem::is_regular_file(db, error) || chdir(options.dbDir.c_str()) != 0) {
            std::fprintf(stderr, "kovrin_export: no fix store at %s\n", where.c_str());
            return 1;
        }
    } else {
        const DbParams& db = options.database;
        where = "PostgreSQL database " + (db.database.empty() ? "(default)" : db.database) +
                " on " + db.host;
        if (!options.passwordFile.empty() &&
            !ReadPassword(options.passwordFile, options.database)) {
            return 1;
        }
    }
    // Comes after the chdir, since the local store looks for gps.db in the working directory.
    const std::unique_ptr<CFixStore> store = MakeFixStore(options.database);
    // The window's short wait for a server connection suits an operator who
    // can click again, not a script: wait as long as a connection may take.
    if (auto* server = dynamic_cast<CPgDatabase*>(store.get())) {
        server->SetReadConnectWait(kConnectWaitMs);
    }
    if (!store->Open()) {
        std::fprintf(stderr, "kovrin_export: cannot open %s\n", where.c_str());
        return 1;
    }
    const ExportRequest& request = options.request;
    const ExportResult result =
        options.alarms ? ExportAlarms(*store, request.serial, request.range, request.path)
                       : ExportTrack(*store, request);
    const bool written = result.status == ExportResult::EStatus::Written;
    // Success goes to stdout without a prefix, everything else to stderr after the program's name,
    // so a script can discard one and keep the other.
    std::fprintf(written ? stdout : stderr, "%s%s\n",
                 written ? "" : "kovrin_export: ", result.message.c_str());
    switch (result.status) {
    case ExportResult::EStatus::Written:
        return 0;
    case ExportResult::EStatus::Empty:
        return 3;
    // Whatever is neither Written nor Empty exits with 1, including a status added to the enum
    // later.
    default:
        return 1;
    }
}
