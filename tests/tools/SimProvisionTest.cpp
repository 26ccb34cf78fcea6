// kovrin_sim --provision: the terminals' credentials reach the station's
// list through kovrin_terminals, or the commands are printed.
#include "server/TerminalCredentials.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs a shell command; returns its exit status and output.
int RunCommand(const std::string& command, std::string& output) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    // Output is appended to the caller's string, which is not cleared here, so each call needs an
    // empty one.
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    const int status = ::pclose(pipe);
    // A command ended by a signal gives -1, which no real exit status from 0 to 255 can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SimProvisionTest : public testing::Test {
protected:
    // HOME points at a new folder before any command runs. Child processes inherit it, so the
    // tools and DefaultPath() in this process agree on a credentials list away from the user's
    // own.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kovrin-prov-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        const char* home = std::getenv("HOME");
        m_oldHome = home != nullptr ? home : "";
        ::setenv("HOME", m_dir.c_str(), 1);
    }
    void TearDown() override {
        ::setenv("HOME", m_oldHome.c_str(), 1);
        fs::remove_all(m_dir);
    }
    fs::path m_dir;
    std::string m_oldHome;
};

TEST_F(SimProvisionTest, AddsEveryTerminalWithItsPassPhrase) {
    std::string output;
    ASSERT_EQ(RunCommand(std::string(KOVRIN_SIM_PATH) +
                             " --provision --count 3 --first-serial 77 --pass prov-pass",
                         output),
              0)
        << output;
    EXPECT_NE(output.find("provisioned 3 of 3 terminals"), std::string::npos) << output;
    EXPECT_EQ(output.find("prov-pass"), std::string::npos) << "the pass phrase is never shown";
    CTerminalCredentials credentials(CTerminalCredentials::DefaultPath());
    // First serial 77 and count 3 give 77, 78 and 79, with nothing else in the list.
    EXPECT_EQ(credentials.List(), (std::vector<uint32_t>{77, 78, 79}));
    EXPECT_TRUE(credentials.Check(79, "prov-pass"));
    // The wrong phrase has to fail too, otherwise a check that accepts anything would pass the
    // line above.
    EXPECT_FALSE(credentials.Check(79, "other"));
}

TEST_F(SimProvisionTest, PrintsTheCommandsWhenTheToolIsMissing) {
    // The program is copied into a folder without kovrin_terminals beside it, which is how the
    // test makes the tool missing.
    const fs::path lonely = m_dir / "kovrin_sim";
    fs::copy_file(KOVRIN_SIM_PATH, lonely);
    std::string output;
    EXPECT_EQ(
        RunCommand(lonely.string() + " --provision --count 2 --first-serial 5 --pass prov-pass",
                   output),
        1);
    // The line break in the search text pins the whole number, so "add 50" would not match.
    EXPECT_NE(output.find("kovrin_terminals add 5\n"), std::string::npos) << output;
    EXPECT_NE(output.find("kovrin_terminals add 6\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("prov-pass"), std::string::npos) << output;
    // Printing the commands must not also create the credentials list.
    EXPECT_FALSE(fs::exists(CTerminalCredentials::DefaultPath()));
}

} // namespace
