// The station's list of terminal credentials and its file.
#include "ServerTestSupport.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

std::string FileText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

TEST(CredentialsTest, PassPhrasesAreCheckedAgainstSaltedHashesInAPrivateFile) {
    CTempHome home;
    const std::string path = CTerminalCredentials::DefaultPath();
    EXPECT_EQ(path, home.Path() + "/.kovrin_server_terminals");
    CTerminalCredentials credentials(path);
    EXPECT_TRUE(credentials.List().empty());
    ASSERT_TRUE(credentials.Add(42, "pass-one"));
    ASSERT_TRUE(credentials.Add(4000000000u, "sixteen-bytes-ok"));
    ASSERT_TRUE(credentials.Add(7, "pass-two"));

    EXPECT_TRUE(credentials.Check(42, "pass-one"));
    EXPECT_TRUE(credentials.Check(4000000000u, "sixteen-bytes-ok"));
    EXPECT_FALSE(credentials.Check(42, "pass-two"));
    EXPECT_FALSE(credentials.Check(42, "pass-on"));
    EXPECT_FALSE(credentials.Check(42, ""));
    EXPECT_FALSE(credentials.Check(43, "pass-one"));
    EXPECT_EQ(credentials.List(), (std::vector<uint32_t>{7, 42, 4000000000u}));

    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string text = FileText(path);
    EXPECT_EQ(text.find("pass-one"), std::string::npos);
    EXPECT_EQ(text.find("sixteen"), std::string::npos);

    // Replacing a pass phrase makes the old one fail.
    ASSERT_TRUE(credentials.Add(42, "pass-three"));
    EXPECT_FALSE(credentials.Check(42, "pass-one"));
    EXPECT_TRUE(credentials.Check(42, "pass-three"));
    EXPECT_TRUE(credentials.Remove(42));
    EXPECT_FALSE(credentials.Remove(42));
    EXPECT_FALSE(credentials.Check(42, "pass-three"));
}

TEST(CredentialsTest, PassPhrasesTheLoginRecordCannotCarryAreRefused) {
    CTempHome home;
    CTerminalCredentials credentials(CTerminalCredentials::DefaultPath());
    for (const std::string& pass :
         {std::string(), std::string(17, 'p'), std::string("a\nb"), std::string("a\0b", 3)}) {
        EXPECT_FALSE(credentials.Add(1, pass)) << pass.size();
    }
    EXPECT_TRUE(credentials.List().empty());
}

TEST(CredentialsTest, ChangesByAnotherWriterAreSeenWithoutARestart) {
    CTempHome home;
    CTerminalCredentials station(CTerminalCredentials::DefaultPath());
    CTerminalCredentials tool(CTerminalCredentials::DefaultPath());
    EXPECT_FALSE(station.Check(5, "five"));
    ASSERT_TRUE(tool.Add(5, "five"));
    EXPECT_TRUE(station.Check(5, "five"));
    ASSERT_TRUE(tool.Add(5, "new-five"));
    EXPECT_FALSE(station.Check(5, "five"));
    EXPECT_TRUE(station.Check(5, "new-five"));
    ASSERT_TRUE(tool.Remove(5));
    EXPECT_FALSE(station.Check(5, "new-five"));

    // Damaged lines are skipped; the rest of the file still counts.
    ASSERT_TRUE(tool.Add(6, "six"));
    {
        std::ofstream file(CTerminalCredentials::DefaultPath(), std::ios::app);
        file << "garbage line\n9 1000 zz 00\n-1 1000 00 00\n";
    }
    EXPECT_TRUE(station.Check(6, "six"));
    EXPECT_EQ(station.List(), (std::vector<uint32_t>{6}));
}

TEST_F(ServerFixture, ATerminalAddedWhileTheStationRunsCanLogIn) {
    StartServer();
    CTerminalCredentials tool(CTerminalCredentials::DefaultPath());
    ASSERT_TRUE(tool.Add(77, "late"));
    auto terminal = LoggedInTerminal(77, "late");
    EXPECT_TRUE(terminal->IsConnected());
}
