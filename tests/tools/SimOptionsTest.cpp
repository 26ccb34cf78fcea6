// The simulator's command line.
#include "tools/sim/SimOptions.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Gives argument lists to ParseSimOptions and checks either the reason for a refusal or the
// options it filled in, then runs the real program once to see a refusal become an error message,
// usage text and exit status 2. Parse builds what main would receive: the program name goes in
// front, and argv points into its own copy of the strings, which lives until the call returns. The
// pointers are taken after the insert, since inserting moves the strings. The help flag is
// dropped, so callers see only success or failure.
bool Parse(std::vector<std::string> args, CSimOptions& options, std::string& error) {
    args.insert(args.begin(), "kovrin_sim");
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    bool help = false;
    return ParseSimOptions(static_cast<int>(argv.size()), argv.data(), options, error, help);
}

// The error is a fragment looked for inside the message, so the wording around it may change
// without breaking a case.
struct CBadCase {
    std::vector<std::string> args;
    const char* error;
};

TEST(SimOptionsTest, RefusesWhatItCannotUseWithAReason) {
    ::unsetenv("KOVRIN_SIM_PASS");
    // The environment variable is cleared above so that a value from the caller's shell can't
    // stand in for the pass phrase missing in the first case. The other cases pass --pass, so that
    // each fails for its own reason. Several sit just past a limit: 63 fixes where 62 is the most,
    // 17 characters where 16 is the most, and two terminals from serial 4294967295, where the
    // second would need 4294967296 and no longer fit in 32 bits.
    const std::vector<CBadCase> cases = {
        {{"--count", "5"}, "no pass phrase"},
        {{"--pass", "p", "--count", "0"}, "bad value '0' for --count"},
        {{"--pass", "p", "--count", "5x"}, "bad value '5x' for --count"},
        {{"--pass", "p", "--port", "70000"}, "bad value '70000' for --port"},
        {{"--pass", "p", "--lzf", "1.5"}, "for --lzf: expected a share"},
        {{"--pass", "p", "--fixes", "63"}, "fixes per packet from 1 to 62"},
        {{"--pass", "p", "--rate", "fast"}, "bad value 'fast' for --rate"},
        {{"--pass", "p", "--firmware", "1.2"}, "for --firmware"},
        {{"--pass", "p", "--press-input", "5"}, "bad value '5' for --press-input"},
        {{"--pass", "p", "--alarm-every", "-1"}, "bad value '-1' for --alarm-every"},
        {{"--pass", "p", "--count"}, "--count needs a value"},
        {{"--pass", "p", "--speed", "3"}, "unknown option '--speed'"},
        {{"--pass", "p", "extra"}, "unknown option 'extra'"},
        {{"--pass", "seventeen-chars-x"}, "1 to 16 characters"},
        {{"--pass", "p", "--first-serial", "4294967295", "--count", "2"},
         "serial numbers would pass"},
    };
    for (const CBadCase& c : cases) {
        // Fresh for each case, so a message left by the previous one can't satisfy the check.
        CSimOptions options;
        std::string error;
        EXPECT_FALSE(Parse(c.args, options, error)) << c.error;
        EXPECT_NE(error.find(c.error), std::string::npos)
            << "expected '" << c.error << "', got '" << error << "'";
    }
}

TEST(SimOptionsTest, TakesEveryValueInBothSpellings) {
    CSimOptions options;
    std::string error;
    // Mixes the form with an equals sign and the form with the value as the next argument in one
    // command line, so a parser that skips one argument too many or too few after either form
    // would show up.
    ASSERT_TRUE(Parse({"--pass=pw",
                       "--host",
                       "station.local",
                       "--port=1300",
                       "--count",
                       "200",
                       "--first-serial",
                       "7",
                       "--firmware",
                       "2.0.5",
                       "--device-type",
                       "3",
                       "--rate",
                       "2.5",
                       "--fixes",
                       "10",
                       "--lzf",
                       "0.25",
                       "--flood-count",
                       "100",
                       "--duration",
                       "60",
                       "--no-progress",
                       "--alarm-every",
                       "3",
                       "--press-input=2"},
                      options, error))
        << error;
    EXPECT_EQ(options.passPhrase, "pw");
    EXPECT_EQ(options.host, "station.local");
    EXPECT_EQ(options.port, 1300);
    EXPECT_EQ(options.count, 200);
    EXPECT_EQ(options.firstSerial, 7u);
    // The three parts of the version are read as decimal digits: 2.0.5 becomes 2 * 100 + 0 * 10 +
    // 5 = 205.
    EXPECT_EQ(options.firmwareVersion, 205);
    EXPECT_EQ(options.deviceType, 3);
    EXPECT_DOUBLE_EQ(options.rate, 2.5);
    EXPECT_EQ(options.fixesPerPacket, 10);
    EXPECT_DOUBLE_EQ(options.lzfRatio, 0.25);
    // The arguments have no plain flood switch; giving --flood-count is expected to be enough to
    // have flood on.
    EXPECT_TRUE(options.flood);
    EXPECT_EQ(options.floodCount, 100);
    EXPECT_DOUBLE_EQ(options.durationSeconds, 60);
    EXPECT_FALSE(options.progress);
    EXPECT_EQ(options.alarmEvery, 3);
    EXPECT_EQ(options.pressInput, 2);
}

TEST(SimOptionsTest, ProgramShowsUsageAndFailsOnBadOptions) {
    // popen captures only standard output, so standard error is joined to it and both the message
    // and the usage text can be checked wherever they are written.
    const std::string command = std::string(KOVRIN_SIM_PATH) + " --pass p --count many 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    // Reads to the end of the output before pclose, so the program can't be cut off by a closed
    // pipe while it still prints.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    const int status = ::pclose(pipe);
    // The exit status is meaningful only when the process ended by itself, so that is tested
    // first; a crash fails the check.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
    EXPECT_NE(output.find("bad value 'many' for --count"), std::string::npos) << output;
    EXPECT_NE(output.find("Usage: kovrin_sim --pass PHRASE"), std::string::npos) << output;
}

} // namespace
