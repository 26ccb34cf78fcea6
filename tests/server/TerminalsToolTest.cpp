// The kovrin_terminals command-line tool, run as a user would.
#include "ServerTestSupport.h"

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

struct CRun {
    int status;
    std::string output;
};

// Runs the tool with HOME set by the caller; input goes to its standard input.
CRun RunTool(const std::string& arguments, const std::string& input) {
    const std::string command =
        "printf '" + input + "' | " KOVRIN_TERMINALS_TOOL " " + arguments + " 2>&1";
    CRun run = {-1, ""};
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        run.output += buffer;
    }
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace

TEST(TerminalsToolTest, AddsListsAndRemovesTerminals) {
    CTempHome home;
    EXPECT_EQ(RunTool("add 42", "secret\\n").status, 0);
    EXPECT_EQ(RunTool("add 1234567", "other").status, 0);
    EXPECT_EQ(RunTool("add 4294967295", "sixteen-bytes-ok\\n").status, 0);
    const CRun list = RunTool("list", "");
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.output, "000042\n1234567\n4294967295\n");

    CTerminalCredentials station(CTerminalCredentials::DefaultPath());
    EXPECT_TRUE(station.Check(42, "secret"));
    EXPECT_TRUE(station.Check(4294967295u, "sixteen-bytes-ok"));

    EXPECT_EQ(RunTool("remove 42", "").status, 0);
    EXPECT_FALSE(station.Check(42, "secret"));
    const CRun missing = RunTool("remove 42", "");
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.output.find("not listed"), std::string::npos);
}

TEST(TerminalsToolTest, RefusesBadSerialsAndPassPhrases) {
    CTempHome home;
    const struct {
        const char* arguments;
        const char* input;
        const char* message;
    } cases[] = {
        {"add 4294967296", "secret\\n", "is not a serial number"},
        {"add -1", "secret\\n", "is not a serial number"},
        {"add 12a", "secret\\n", "is not a serial number"},
        {"add ''", "secret\\n", "is not a serial number"},
        {"remove x", "", "is not a serial number"},
        {"add 42", "\\n", "the pass phrase is empty"},
        {"add 42", "", "the pass phrase is empty"},
        {"add 42", "seventeen-bytes-x\\n", "longer than 16 bytes"},
        {"frobnicate", "", "usage:"},
        {"add", "", "usage:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CRun run = RunTool(c.arguments, c.input);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
    EXPECT_EQ(RunTool("list", "").output, "");
}
