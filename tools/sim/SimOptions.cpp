/*
 * Turns the simulator's command line into a filled CSimOptions and holds the help text.
 * ParseSimOptions builds one table of options that take a value and one of plain flags, then walks
 * argv once; the matching table entry checks its value and writes it straight into the caller's
 * struct. Rules that span several settings, or that also cover a pass phrase from the environment,
 * run after the loop. A failed parse leaves the values stored so far in place, so the struct is
 * only good after a true return without help.
 */
#include "tools/sim/SimOptions.h"

#include "protocol/Records.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

namespace {

// Both limits are also written out as plain text in the option table, and the fix limit in
// SimUsage too, so a change here has to be carried there.
constexpr int kMaxTerminals = 10000;
constexpr int kMaxFixesPerPacket = 62; // 62 x 24 bytes fit in one frame

// Accepts text only when all of it is a decimal number within min and max, and leaves out
// untouched otherwise. The end pointer catches leftovers: "7x" stops at the x and is refused.
bool ParseLong(const std::string& text, long min, long max, long& out) {
    // Without this test an empty text would pass as 0, because strtol stops at once on the
    // terminating zero.
    if (text.empty()) {
        return false;
    }
    // strtol sets errno on overflow but never clears it, so an old error would make a good number
    // fail.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < min || value > max) {
        return false;
    }
    out = value;
    return true;
}

bool ParseDouble(const std::string& text, double min, double max, double& out) {
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod also reads "inf" and "nan". A NaN compares false with both limits, so the range test
    // alone would let it through.
    if (errno != 0 || *end != '\0' || !std::isfinite(value) || value < min || value > max) {
        return false;
    }
    out = value;
    return true;
}

// "123" or "1.2.3".
bool ParseVersion(const std::string& text, uint16_t& out) {
    long value = 0;
    if (ParseLong(text, 0, 65535, value)) {
        out = static_cast<uint16_t>(value);
        return true;
    }
    unsigned a = 0, b = 0, c = 0;
    char tail = 0;
    // The extra %c catches trailing text: "1.2.3x" converts four items instead of three and is
    // refused. The last two parts must be single digits, or 1.12.3 would give 223, the same as
    // 2.2.3. A proper 1.2.3 becomes 100 + 20 + 3 = 123.
    if (std::sscanf(text.c_str(), "%u.%u.%u%c", &a, &b, &c, &tail) == 3 && b < 10 && c < 10 &&
        a * 100 + b * 10 + c <= 65535) {
        out = static_cast<uint16_t>(a * 100 + b * 10 + c);
        return true;
    }
    return false;
}

} // namespace

// Later arguments override earlier ones, since each is stored as it is met. The caller must look
// at help before using the options: with --help the result is true although the final checks have
// not run.
bool ParseSimOptions(int argc, char** argv, CSimOptions& o, std::string& error, bool& help) {
    help = false;
    // Scratch space shared by the setters below, which capture it by reference; each one reads it
    // right after its own ParseLong has filled it.
    long number = 0;
    using Setter = std::function<bool(const std::string&)>;
    // Options that take a value, with the check of that value.
    const std::map<std::string, std::pair<Setter, const char*>> valued = {
        {"--host",
         {[&](const std::string& v) {
              o.host = v;
              return !v.empty();
          },
          "a host name or address"}},
        {"--port",
         {[&](const std::string& v) {
              // The assignment runs only once the range check has passed, which also makes the
              // narrowing cast lossless. The ", true" matters where 0 is allowed, as in
              // --first-serial 0: the assigned value itself would count as false and be reported
              // as bad.
              return ParseLong(v, 1, 65535, number) &&
                     (o.port = static_cast<uint16_t>(number), true);
          },
          "a port number from 1 to 65535"}},
        {"--count",
         {[&](const std::string& v) {
              return ParseLong(v, 1, kMaxTerminals, number) &&
                     (o.count = static_cast<int>(number), true);
          },
          "a number of terminals from 1 to 10000"}},
        {"--first-serial",
         {[&](const std::string& v) {
              return ParseLong(v, 0, 4294967295L, number) &&
                     (o.firstSerial = static_cast<uint32_t>(number), true);
          },
          "a serial number from 0 to 4294967295"}},
        {"--pass",
         {[&](const std::string& v) {
              o.passPhrase = v;
              // The limit is the size of the record's field, so a phrase may fill it completely
              // with no terminating zero.
              return !v.empty() && v.size() <= sizeof(xAuthInfo_t::passPhrase);
          },
          "a pass phrase of 1 to 16 characters"}},
        {"--device-type",
         {[&](const std::string& v) {
              return ParseLong(v, 0, 65535, number) &&
                     (o.deviceType = static_cast<uint16_t>(number), true);
          },
          "a number from 0 to 65535"}},
        {"--firmware",
         {[&](const std::string& v) { return ParseVersion(v, o.firmwareVersion); },
          "a version such as 123 or 1.2.3"}},
        {"--rate",
         {[&](const std::string& v) { return ParseDouble(v, 0.001, 1000, o.rate); },
          "fix packets per second per terminal, 0.001 to 1000"}},
        {"--fixes",
         {[&](const std::string& v) {
              return ParseLong(v, 1, kMaxFixesPerPacket, number) &&
                     (o.fixesPerPacket = static_cast<int>(number), true);
          },
          "fixes per packet from 1 to 62"}},
        {"--lzf",
         {[&](const std::string& v) { return ParseDouble(v, 0, 1, o.lzfRatio); },
          "a share of LZF packets from 0 to 1"}},
        {"--flood-count",
         {[&](const std::string& v) {
              // Giving a limit switches flood mode on by itself, so --flood is not needed beside
              // it. A limit of 0 is refused, as 0 means "no limit" in CSimOptions and is had by
              // leaving the option out.
              o.flood = true;
              return ParseLong(v, 1, 1000000000L, o.floodCount);
          },
          "a number of fix packets per terminal"}},
        {"--flood-time",
         {[&](const std::string& v) {
              o.flood = true;
              return ParseDouble(v, 0.001, 1e7, o.floodSeconds);
          },
          "a number of seconds"}},
        {"--duration",
         {[&](const std::string& v) { return ParseDouble(v, 0, 1e7, o.durationSeconds); },
          "a number of seconds (0: until interrupted)"}},
        {"--keepalive",
         {[&](const std::string& v) { return ParseDouble(v, 0.01, 1e6, o.keepAliveSeconds); },
          "a number of seconds"}},
        {"--alarm-interval",
         {[&](const std::string& v) { return ParseDouble(v, 0, 1e6, o.alarmSeconds); },
          "a number of seconds (0: never)"}},
        {"--alarm-every",
         {[&](const std::string& v) { return ParseLong(v, 0, 1000000000L, o.alarmEvery); },
          "a number of fix packets (0: never)"}},
        {"--press-input",
         {[&](const std::string& v) {
              long input = 0;
              const bool ok = ParseLong(v, 1, 4, input);
              o.pressInput = static_cast<int>(input);
              return ok;
          },
          "an input number, 1 to 4"}},
        {"--login-timeout",
         {[&](const std::string& v) { return ParseDouble(v, 0.01, 1e6, o.loginTimeoutSeconds); },
          "a number of seconds"}},
        {"--ack-timeout",
         {[&](const std::string& v) { return ParseDouble(v, 0.01, 1e6, o.ackTimeoutSeconds); },
          "a number of seconds"}},
        {"--reconnect-pause",
         {[&](const std::string& v) { return ParseDouble(v, 0, 1e6, o.reconnectSeconds); },
          "a number of seconds"}},
    };
    const std::map<std::string, std::function<void()>> flags = {
        {"--flood", [&] { o.flood = true; }},
        {"--provision", [&] { o.provision = true; }},
        {"--no-progress", [&] { o.progress = false; }},
        {"--verbose", [&] { o.verbose = true; }},
    };

    // Read before the arguments so that --pass replaces it. This value bypasses the setter of
    // --pass, which is why the length is checked again after the loop.
    if (const char* pass = std::getenv("KOVRIN_SIM_PASS");
        pass != nullptr && o.passPhrase.empty()) {
        o.passPhrase = pass;
    }
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        // Splits "--name=value" at the first '=', so --pass=a=b yields the phrase "a=b". An
        // argument without leading dashes stays whole.
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        // Returns at once, so help works without a pass phrase and whatever follows is not
        // examined.
        if (arg == "--help" || arg == "-h") {
            help = true;
            return true;
        }
        // A flag written with a value, such as --verbose=1, is not taken here; it is not in the
        // valued table either and ends as an unknown option.
        if (const auto flag = flags.find(arg); flag != flags.end() && !hasValue) {
            flag->second();
            continue;
        }
        const auto option = valued.find(arg);
        if (option == valued.end()) {
            error = "unknown option '" + std::string(argv[i]) + "'";
            return false;
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                error = arg + " needs a value: " + option->second.second;
                return false;
            }
            // The next argument is taken whatever it looks like: this lets negative numbers reach
            // the range check, but "--pass --verbose" makes "--verbose" the phrase.
            value = argv[++i];
        }
        if (!option->second.first(value)) {
            error = "bad value '" + value + "' for " + arg + ": expected " + option->second.second;
            return false;
        }
    }
    if (o.passPhrase.empty()) {
        error = "no pass phrase: give --pass PHRASE or set KOVRIN_SIM_PASS";
        return false;
    }
    if (o.passPhrase.size() > sizeof(xAuthInfo_t::passPhrase)) {
        error = "the pass phrase is longer than 16 characters";
        return false;
    }
    // ProvisionTerminals sends the phrase as one line to the tool's standard input, where a line
    // break inside it would split it in two.
    if (o.passPhrase.find_first_of("\r\n") != std::string::npos) {
        error = "the pass phrase contains a line break";
        return false;
    }
    // Added in 64 bits because a 32-bit sum would wrap and look small. With first serial
    // 4294967290, a count of 6 ends exactly on 4294967295 and passes, while 7 is refused.
    if (static_cast<uint64_t>(o.firstSerial) + static_cast<uint64_t>(o.count) - 1 > 0xFFFFFFFFull) {
        error = "serial numbers would pass 4294967295";
        return false;
    }
    return true;
}

// The defaults in brackets are typed by hand and must follow the initialisers in CSimOptions.
// pageTimeoutSeconds has no option, so it is not listed.
std::string SimUsage(const char* program) {
    return std::string("Usage: ") + program + R"( --pass PHRASE [options]

Runs simulated tracking terminals against the station's terminal server.

  --host HOST             station address (127.0.0.1)
  --port PORT             station port (1244)
  --count N               number of terminals (1)
  --first-serial S        serial number of the first terminal (1000)
  --pass PHRASE           pass phrase of every terminal, 1 to 16 characters
                          (or the environment variable KOVRIN_SIM_PASS)
  --device-type T         device type reported at login (1)
  --firmware V            firmware version, 123 or 1.2.3 (100 = 1.0.0)
  --rate R                fix packets per second per terminal (0.2)
  --fixes K               fixes per packet, 1 to 62 (5)
  --lzf RATIO             share of fix packets sent LZF-compressed, 0 to 1 (0)
  --flood                 send the next fix packet as soon as the last is
                          acknowledged; ends with --flood-count or --flood-time
  --flood-count N         flood mode, N fix packets per terminal
  --flood-time S          flood mode for S seconds
  --duration S            end the run after S seconds (0: until Ctrl-C)
  --keepalive S           keep-alive after S idle seconds (30)
  --alarm-interval S      input alarm report every S seconds, 0 = never (120)
  --alarm-every N         an input alarm after every N fix packets, each
                          changing one digital input (0 = never)
  --press-input K         press digital input K (1 to 4) right after each
                          login: one input alarm with that input on
  --login-timeout S       a login not acknowledged within S seconds fails (10)
  --ack-timeout S         flood mode: a fix packet not acknowledged within
                          S seconds stops that terminal (10)
  --reconnect-pause S     pause before logging in again after a reboot or a
                          lost connection (3)
  --provision             add the terminals' credentials to the station's
                          list with kovrin_terminals, then exit
  --no-progress           no progress line
  --verbose               show the protocol library's log messages
  --help                  this text
)";
}
