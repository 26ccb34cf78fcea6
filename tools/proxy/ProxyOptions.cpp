/*
 * Fills the proxy's options from a settings file and the command line. Both sources end in Set,
 * which knows each setting's name, checks its value and stores it, so a setting behaves the same
 * wherever it was written. ParseProxyOptions first gathers the command line, then has
 * ReadProxySettings apply the file, and applies the gathered values last, so the command line
 * overrides the file. The two secrets are accepted from the file alone, and that file must then
 * pass the privacy check. On failure the functions return false with a reason in error, and
 * settings applied before the failure stay in the options.
 */
#include "tools/proxy/ProxyOptions.h"

#include "hub/StationAccess.h"
#include "store/PasswordFileAccess.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>

namespace {

bool ParseInt(const std::string& text, long low, long high, long& out) {
    // Needed because strtol reads nothing from empty text and leaves end at the terminator, which
    // the test below would take for a valid 0.
    if (text.empty()) {
        return false;
    }
    // strtol sets errno on overflow but does not clear it on success, so a value left from an
    // earlier call would look like a failure.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The check of *end refuses trailing text such as "12x". out is written only after all checks,
    // so a refused value leaves the setting as it was.
    if (errno != 0 || *end != '\0' || value < low || value > high) {
        return false;
    }
    out = value;
    return true;
}

std::string Trim(const std::string& text) {
    // Counting \r as a blank lets a settings file with Windows line ends read the same as one
    // without.
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Sets one setting by name; false with a reason when the name or value is wrong.
// fromFile: the access key and the database password may only come from
// the settings file.
bool Set(const std::string& name, const std::string& value, bool fromFile, CProxyOptions& o,
         std::string& error) {
    long number = 0;
    // Takes the field by its own type, so one lambda serves fields of different widths. The cast
    // does not check for overflow: the range given by the caller has to fit the field.
    auto integer = [&](long low, long high, auto& field) {
        if (!ParseInt(value, low, high, number)) {
            error = name + ": \"" + value + "\" is not a number from " + std::to_string(low) +
                    " to " + std::to_string(high);
            return false;
        }
        field = static_cast<std::remove_reference_t<decltype(field)>>(number);
        return true;
    };
    // Seconds, kept in milliseconds; 0 is no limit.
    auto seconds = [&](int& milliseconds) {
        int whole = 0;
        if (!integer(0, 3600, whole)) {
            return false;
        }
        // The upper limit of 3600 seconds gives 3600000, well within an int.
        milliseconds = whole * 1000;
        return true;
    };
    if (name == "data-folder") {
        o.dataFolder = value;
    } else if (name == "credentials") {
        o.credentials = value;
    } else if (name == "terminal-port") {
        return integer(0, 65535, o.terminalPort);
    } else if (name == "station-address") {
        o.stationAddress = value;
    } else if (name == "station-port") {
        return integer(0, 65535, o.stationPort);
    } else if (name == "station-buffer-kb") {
        // The upper limit, 1024 * 1024 KB, is 1 GiB.
        return integer(16, 1024 * 1024, o.stationBufferKb);
    } else if (name == "stall-timeout") {
        return integer(1, 3600, o.stallTimeoutSeconds);
    } else if (name == "greeting-timeout") {
        return integer(1, 3600, o.greetingTimeoutSeconds);
    } else if (name == "station-limit") {
        return integer(1, 10000, o.stationLimit);
    } else if (name == "trace") {
        if (value != "yes" && value != "no") {
            error = "trace: \"" + value + "\" is neither yes nor no";
            return false;
        }
        o.trace = value == "yes";
    } else if (name == "slots") {
        return integer(1, 10000, o.slots);
    } else if (name == "pending-logins-per-address") {
        return integer(1, 10000, o.pendingLoginsPerAddress);
    } else if (name == "max-fixes-per-packet") {
        return integer(1, 100000, o.maxFixesPerPacket);
    } else if (name == "max-fixes-per-second") {
        return integer(0, 10000000, o.maxFixesPerSecond);
    } else if (name == "db-host") {
        o.database.host = value;
    } else if (name == "db-port") {
        long port = 0;
        // An empty value is accepted and clears the port, leaving libpq's default. Otherwise the
        // number is parsed just to check its range, and the text itself is stored.
        if (!value.empty() && !integer(1, 65535, port)) {
            return false;
        }
        o.database.port = value;
    } else if (name == "db-name") {
        o.database.database = value;
    } else if (name == "db-user") {
        o.database.user = value;
    } else if (name == "db-ssl-only") {
        if (value != "yes" && value != "no") {
            error = "db-ssl-only: \"" + value + "\" is neither yes nor no";
            return false;
        }
        o.database.sslOnly = value == "yes";
    } else if (name == "db-ca-file") {
        o.database.caFile = value;
    } else if (name == "db-statement-timeout") {
        return seconds(o.database.statementTimeoutMs);
    } else if (name == "db-lock-timeout") {
        return seconds(o.database.lockTimeoutMs);
    } else if (name == "db-tcp-timeout") {
        // When fromFile is false, db-password and access-key fail their conditions and drop
        // through to the unknown-setting branch; ParseProxyOptions then replaces that message with
        // one that says where they belong.
        return seconds(o.database.tcpUserTimeoutMs);
    } else if (name == "db-password" && fromFile) {
        o.database.password = value;
    } else if (name == "access-key" && fromFile) {
        if (!IsValidAccessKey(value)) {
            error = "access-key: at most 31 characters";
            return false;
        }
        o.accessKey = value;
    } else {
        error = "unknown setting " + name;
        return false;
    }
    return true;
}

} // namespace

bool ReadProxySettings(const std::string& path, CProxyOptions& options, std::string& error) {
    std::ifstream file(path);
    if (!file) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    // Blank and comment lines advance number as well, so the line named in an error matches what
    // an editor shows. A name set twice keeps its last value.
    for (int number = 1; std::getline(file, line); ++number) {
        // A # starts a comment wherever it stands, also after a value, so a value cannot contain
        // one. Without a #, find returns npos and the whole line is kept.
        const std::string text = Trim(line.substr(0, line.find('#')));
        if (text.empty()) {
            continue;
        }
        // Splits at the first equals sign, so later ones belong to the value: "db-name = a=b" sets
        // db-name to "a=b".
        const size_t equals = text.find('=');
        std::string reason;
        if (equals == std::string::npos) {
            // Set has already filled in reason when it fails, so its branch is empty and falls to
            // the error below. Success is the one path that continues with the next line.
            reason = "expected name = value";
        } else if (!Set(Trim(text.substr(0, equals)), Trim(text.substr(equals + 1)), true, options,
                        reason)) {
        } else {
            continue;
        }
        error = path + " line " + std::to_string(number) + ": " + reason;
        return false;
    }
    return true;
}

bool ParseProxyOptions(int argc, char** argv, CProxyOptions& options, std::string& error,
                       bool& help) {
    help = false;
    // Values are held back here rather than set at once, so that the file can be applied first
    // wherever --settings stands. With slots = 100 in the file, "--slots 50 --settings FILE" still
    // ends with 50.
    std::map<std::string, std::string> given;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            // Returns true with the options untouched, so the caller has to look at help before
            // using them.
            help = true;
            return true;
        }
        if (arg.rfind("--", 0) != 0) {
            error = "unexpected argument " + arg;
            return false;
        }
        // A bare --trace takes no value, so "--trace no" fails on the stray "no". The form
        // --trace=no passes this test and is handled below like other settings.
        if (arg == "--trace") {
            given["trace"] = "yes";
            continue;
        }
        const size_t equals = arg.find('=');
        // Skips the two dashes and stops before the equals sign: in "--slots=5" it stands at index
        // 7, so 7 - 2 = 5 characters give "slots". Without one, the rest of the argument is the
        // name.
        std::string name =
            arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        std::string value;
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            error = arg + " needs a value";
            return false;
        }
        given[name] = value;
    }
    if (const auto settings = given.find("settings"); settings != given.end()) {
        options.settingsFile = settings->second;
        if (!ReadProxySettings(options.settingsFile, options, error)) {
            return false;
        }
        // The same rule for either secret: whoever may read the file has it.
        const char* secret = !options.database.password.empty() ? "a database password"
                             : !options.accessKey.empty()       ? "an access key"
                                                                : nullptr;
        // Checked after reading, because only then is it known whether the file holds a secret; a
        // file without one may have other modes. If it holds both, one check covers them and the
        // message names the database password.
        if (secret != nullptr && !IsPrivateFile(options.settingsFile, secret, &error)) {
            return false;
        }
        // The file's own name is no setting that Set knows, so it has to leave the map before the
        // loop below. For the same reason a "settings" line inside the file is refused as unknown.
        given.erase(settings);
    }
    // The map goes through the names in alphabetical order, so with several wrong values the error
    // names the first by name, not the first typed.
    for (const auto& [name, value] : given) {
        if (!Set(name, value, false, options, error)) {
            if (name == "access-key") {
                error = "the access key is read from the settings file only";
            } else if (name == "db-password") {
                error = "the database password is read from the settings file only";
            }
            return false;
        }
    }
    return true;
}

// The defaults in parentheses are plain text and not taken from CProxyOptions, so a changed
// default or a setting added to Set has to be entered here by hand.
std::string ProxyUsage(const char* program) {
    return std::string("usage: ") + program +
           " [--settings FILE] [--NAME VALUE]...\n"
           "Runs the terminal server without a display and serves desktop stations over\n"
           "the proxy link. Settings (in FILE as \"name = value\", or as --name value):\n"
           "  data-folder        folder of the fix store gps.db, without db-host (.)\n"
           "  credentials        terminal list (~/.kovrin_server_terminals)\n"
           "  terminal-port      port the terminals connect to (1244)\n"
           "  slots              terminals served at once, up to what the open-file limit\n"
           "                     allows (200)\n"
           "  pending-logins-per-address\n"
           "                     connections from one address not yet logged in (20)\n"
           "  max-fixes-per-packet\n"
           "                     fixes one packet may carry once expanded; a packet with\n"
           "                     more is kept as a rejected packet (500)\n"
           "  max-fixes-per-second\n"
           "                     fixes one terminal may send per second; one sending more\n"
           "                     is read more slowly, 0 = no limit (2000)\n"
           "  station-address    address the stations' port listens on (127.0.0.1)\n"
           "  station-port       port the stations connect to (3590)\n"
           "  station-buffer-kb  reports held for a slow station before it is cut off (1024)\n"
           "  stall-timeout      seconds a station may take nothing before it is cut off (30)\n"
           "  greeting-timeout   seconds a station may take to greet before it is cut off (10)\n"
           "  station-limit      stations held that have not greeted yet; a new one cuts\n"
           "                     the oldest off (64)\n"
           "  access-key         key stations must present, settings file only, which\n"
           "                     must then be mode 600 (none)\n"
           "  db-host            PostgreSQL server holding the fixes instead of gps.db (none)\n"
           "  db-port            its port (libpq's default, 5432)\n"
           "  db-name            database (libpq's default: the user name)\n"
           "  db-user            user (libpq's default: the login name)\n"
           "  db-ssl-only        yes: refuse a connection without TLS (no)\n"
           "  db-ca-file         CA certificate (PEM) the server's certificate must be\n"
           "                     signed by; set, TLS is verified against it (none)\n"
           "  db-statement-timeout\n"
           "                     seconds a statement may run, 0 for no limit (30)\n"
           "  db-lock-timeout    seconds a statement may wait for a lock, 0: none (10)\n"
           "  db-tcp-timeout     seconds sent data may go unacknowledged by the server's\n"
           "                     machine before the connection is given up, 0: none (30)\n"
           "  db-password        settings file only, which must then be mode 600; else\n"
           "                     ~/.pgpass or PGPASSWORD apply (none)\n"
           "  trace              yes: the sessions' per-packet detail and the debug trace\n"
           "                     in the log; --trace alone says yes (no)\n"
           "SIGTERM, SIGINT or SIGHUP end it once every acknowledged fix is stored.\n";
}
