// The kovrin_terminals command-line tool, run as a user would.
#include "ServerTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// status is the exit code, or -1 when the tool could not be started or did not exit by itself.
struct CRun {
    int status;
    std::string output; // standard output
    std::string errors; // standard error
};

// A file that cannot be opened gives an empty text, just as an empty file does.
std::string FileText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Reads up to end of file, which comes once the write end of the pipe is closed. A line longer
// than 255 characters arrives in several pieces, which are joined again here.
std::string ReadAll(FILE* pipe) {
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        text += buffer;
    }
    return text;
}

// Decodes the status pclose returns: on Linux an exit code of 1 arrives as 256. An end by a
// signal, or a failed pclose, becomes -1 and so cannot pass for success.
int ExitStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts the tool with HOME set by the caller; input goes to its standard
// input, runAs (setpriv and its options, or nothing) before the tool.
FILE* StartTool(const std::string& arguments, const std::string& input,
                const std::string& errorsPath, const std::string& runAs = "") {
    // The input is the format string of the shell's printf, so callers write \\n in C++ to have
    // printf produce a newline; a percent sign or a single quote in it would not arrive as
    // written. The status of a pipeline is that of its last command, here the tool.
    const std::string command = "printf '" + input + "' | " + runAs +
                                " " KOVRIN_TERMINALS_TOOL " " + arguments + " 2>" + errorsPath;
    // popen returns without waiting for the command. The caller owns the stream and must pclose
    // it, which also yields the exit status.
    return ::popen(command.c_str(), "r");
}

// popen hands back one stream only, so standard error goes through a temporary file that is
// removed again before returning.
CRun RunTool(const std::string& arguments, const std::string& input,
             const std::string& runAs = "") {
    std::string errorsPath = (fs::temp_directory_path() / "kovrin-tool-errors-XXXXXX").string();
    // mkstemp replaces the XXXXXX in the string itself, so errorsPath holds the real name from
    // here on.
    const int fd = ::mkstemp(errorsPath.data());
    CRun run = {-1, "", ""};
    if (fd < 0) {
        return run;
    }
    ::close(fd);
    FILE* pipe = StartTool(arguments, input, errorsPath, runAs);
    if (pipe != nullptr) {
        // The output is read before pclose, because a tool blocked on a full pipe would never exit
        // and pclose would wait for it.
        run.output = ReadAll(pipe);
        run.status = ExitStatus(::pclose(pipe));
    }
    // Read after pclose has waited for the tool, so its messages are complete.
    run.errors = FileText(errorsPath);
    ::unlink(errorsPath.c_str());
    return run;
}

// What is at the path: the file's text, or a mark for a folder.
std::string Snapshot(const std::string& path) {
    return fs::is_directory(path) ? "<folder>" : FileText(path);
}

// Every command refuses a broken list: non-zero exit, the file and the
// reason on standard error, and nothing written.
void ExpectEveryCommandRefuses(const std::string& reason, const std::string& runAs = "") {
    const std::string path = CTerminalCredentials::DefaultPath();
    // Taken once for all the commands: none of them may change the list, so each one meets the
    // same broken state.
    const std::string before = Snapshot(path);
    const struct {
        const char* arguments;
        const char* input;
        const char* refusal;
    } commands[] = {
        {"list", "", ""},
        {"add 99", "ninety-nine\\n", "left unchanged"},
        {"remove 42", "", "left unchanged"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.arguments);
        const CRun run = RunTool(command.arguments, command.input, runAs);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.errors.find(path), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find(reason), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find(command.refusal), std::string::npos) << run.errors;
        // Compared after each command, so a failure is reported under the command that caused it.
        EXPECT_EQ(Snapshot(path), before);
    }
}

} // namespace

TEST(TerminalsToolTest, AddsListsAndRemovesTerminals) {
    CTempHome home;
    EXPECT_EQ(RunTool("add 42", "secret\\n").status, 0);
    // No newline here: a pass phrase ended by the end of the input is accepted too.
    EXPECT_EQ(RunTool("add 1234567", "other").status, 0);
    // Both limits at once: the largest 32-bit serial and a pass phrase of exactly 16 bytes.
    EXPECT_EQ(RunTool("add 4294967295", "sixteen-bytes-ok\\n").status, 0);
    const CRun list = RunTool("list", "");
    EXPECT_EQ(list.status, 0);
    // Serials are padded to six digits, so 42 prints as 000042, while longer ones print in full.
    EXPECT_EQ(list.output, "000042\n1234567\n4294967295\n");

    CTerminalCredentials station(CTerminalCredentials::DefaultPath());
    EXPECT_TRUE(station.Check(42, "secret"));
    EXPECT_TRUE(station.Check(4294967295u, "sixteen-bytes-ok"));

    EXPECT_EQ(RunTool("remove 42", "").status, 0);
    // The same object accepted this login above, so it must notice a change to the list made by
    // another process.
    EXPECT_FALSE(station.Check(42, "secret"));
    const CRun missing = RunTool("remove 42", "");
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.errors.find("not listed"), std::string::npos);
}

TEST(TerminalsToolTest, RefusesBadSerialsAndPassPhrases) {
    CTempHome home;
    // The first serial is one above the 32-bit maximum, and the long pass phrase has 17 bytes, one
    // over the limit. The arguments pass through the shell, which turns '' into an empty argument.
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
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    }
    // The cases share one home, so this shows that none of the refused adds left an entry.
    EXPECT_EQ(RunTool("list", "").output, "");
}

TEST(TerminalsToolTest, TwentyAddsAtOnceAllSurvive) {
    CTempHome home;
    constexpr int kWriters = 20;
    std::vector<FILE*> writers;
    for (int serial = 1; serial <= kWriters; ++serial) {
        // All the tools are started before any is waited for; a pclose in this loop would run them
        // one after another and there would be no contention.
        writers.push_back(StartTool("add " + std::to_string(serial),
                                    "pass-" + std::to_string(serial) + "\\n", "/dev/null"));
    }
    for (FILE* writer : writers) {
        ASSERT_NE(writer, nullptr);
        EXPECT_EQ(ExitStatus(::pclose(writer)), 0);
    }

    const CRun list = RunTool("list", "");
    EXPECT_EQ(list.status, 0);
    std::string expected;
    for (int serial = 1; serial <= kWriters; ++serial) {
        // The list is expected in numeric order, whatever order the writers finish in.
        expected += FormatSerial(static_cast<uint32_t>(serial)) + "\n";
    }
    EXPECT_EQ(list.output, expected);
    CTerminalCredentials station(CTerminalCredentials::DefaultPath());
    EXPECT_TRUE(station.Check(kWriters, "pass-" + std::to_string(kWriters)));

    struct stat info;
    ASSERT_EQ(::stat(CTerminalCredentials::DefaultPath().c_str(), &info), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // No writer left a file of its own behind.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(home.Path())) {
        names.insert(entry.path().filename().string());
    }
    // The lock file stays after the last writer, so it is expected here; any other name fails the
    // comparison.
    EXPECT_EQ(names,
              (std::set<std::string>{".kovrin_server_terminals", ".kovrin_server_terminals.lock"}));
}

TEST(TerminalsToolTest, ABrokenListIsNamedAndNeverRewritten) {
    const struct {
        const char* name;
        const char* content; // written over a list of one terminal; null: a folder instead
        std::ios::openmode mode;
        const char* reason;
    } cases[] = {
        {"a folder at the path", nullptr, std::ios::app, "cannot be read: Is a directory"},
        {"content that is no list", "this is no terminal list\n", std::ios::trunc,
         "line 1: not the four fields"},
        {"one bad line among good ones", "9 2000 zz 00\n", std::ios::app, "line 3: the salt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case keeps one broken list from reaching the next.
        CTempHome home;
        const std::string path = CTerminalCredentials::DefaultPath();
        if (c.content == nullptr) {
            fs::create_directory(path);
        } else {
            ASSERT_EQ(RunTool("add 42", "secret\\n").status, 0);
            // The temporary stream is destroyed at the end of this statement, which flushes and
            // closes the file before the tool reads it.
            std::ofstream(path, std::ios::out | c.mode) << c.content;
        }
        ExpectEveryCommandRefuses(c.reason);
    }
}

TEST(TerminalsToolTest, AListTheUserCannotReadIsAnErrorNotAnEmptyList) {
    CTempHome home;
    ASSERT_EQ(RunTool("add 42", "secret\\n").status, 0);
    // Stays empty for an ordinary user, and the tool then runs directly.
    std::string runAs;
    if (::geteuid() == 0) {
        // Permissions do not stop root: the tool runs as an ordinary user.
        if (std::system("command -v setpriv >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "running as root without setpriv";
        }
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        // --clear-groups drops the supplementary groups inherited from root, which could otherwise
        // still grant access.
        runAs = "setpriv --reuid=" + std::to_string(nobody->pw_uid) +
                " --regid=" + std::to_string(nobody->pw_gid) + " --clear-groups";
        // The home and its files become the user's own.
        for (const auto& entry : fs::directory_iterator(home.Path())) {
            ASSERT_EQ(::chown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        ASSERT_EQ(::chown(home.Path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    // With mode 0 even the owner is denied reading, so the refusal comes from the permissions and
    // not from the ownership. This has to follow the add, which creates the file.
    ASSERT_EQ(::chmod(CTerminalCredentials::DefaultPath().c_str(), 0), 0);
    ExpectEveryCommandRefuses("cannot be read: Permission denied", runAs);
}
