// The station's list of terminal credentials and its file.
#include "ServerTestSupport.h"
#include "tests/support/LogCapture.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <sys/stat.h>

namespace {

std::string FileText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void AppendLine(const std::string& path, const std::string& line) {
    std::ofstream(path, std::ios::app) << line << "\n";
}

// A list line for serial whose pass phrase is hashed with this many iterations.
std::string EntryLine(uint32_t serial, const std::string& passPhrase, int iterations) {
    CCredentialEntry entry;
    entry.iterations = iterations;
    entry.salt[0] = 0x5A;
    // The hash is derived here because Add takes no iteration count, and the cap cases need a line
    // with a chosen one. It is PBKDF2 with HMAC-SHA-256, so Check accepts the pass phrase when the
    // line is honoured.
    PKCS5_PBKDF2_HMAC(passPhrase.data(), static_cast<int>(passPhrase.size()), entry.salt,
                      CCredentialEntry::kSaltSize, iterations, EVP_sha256(),
                      CCredentialEntry::kHashSize, entry.hash);
    const std::string text = FormatCredentials({{serial, entry}});
    // Cuts out the entry alone: the header line before it and the newline after it are dropped,
    // since AppendLine writes its own. With 100 characters and the first newline at index 20, it
    // takes 78 characters from index 21, so the closing newline at index 99 stays out.
    return text.substr(text.find('\n') + 1, text.size() - text.find('\n') - 2);
}

} // namespace

TEST(CredentialsTest, PassPhrasesAreCheckedAgainstSaltedHashesInAPrivateFile) {
    // Must exist before DefaultPath is called, as the path is taken from the home folder in force.
    CTempHome home;
    const std::string path = CTerminalCredentials::DefaultPath();
    EXPECT_EQ(path, home.Path() + "/.kovrin_server_terminals");
    CTerminalCredentials credentials(path);
    EXPECT_TRUE(credentials.List().empty());
    ASSERT_TRUE(credentials.Add(42, "pass-one"));
    // This serial is above 2147483647, so it would not survive a signed 32-bit field. The pass
    // phrase has exactly 16 bytes, the longest that is accepted.
    ASSERT_TRUE(credentials.Add(4000000000u, "sixteen-bytes-ok"));
    ASSERT_TRUE(credentials.Add(7, "pass-two"));

    EXPECT_TRUE(credentials.Check(42, "pass-one"));
    EXPECT_TRUE(credentials.Check(4000000000u, "sixteen-bytes-ok"));
    // Another terminal's pass phrase, a mere prefix, an empty one and an unlisted serial each have
    // to fail.
    EXPECT_FALSE(credentials.Check(42, "pass-two"));
    EXPECT_FALSE(credentials.Check(42, "pass-on"));
    EXPECT_FALSE(credentials.Check(42, ""));
    EXPECT_FALSE(credentials.Check(43, "pass-one"));
    // The list comes back in ascending order of serial, not in the order of the Add calls.
    EXPECT_EQ(credentials.List(), (std::vector<uint32_t>{7, 42, 4000000000u}));

    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask leaves only the permission bits; st_mode holds the file type as well.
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
    // Empty, one byte too long, with a line break, and with an embedded NUL. The last needs its
    // length of 3 given, or the string would end at the NUL and become the acceptable "a".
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
    // Makes the station look at the list before the entry is there, so the later success shows
    // that it reads the file again.
    EXPECT_FALSE(station.Check(5, "five"));
    ASSERT_TRUE(tool.Add(5, "five"));
    EXPECT_TRUE(station.Check(5, "five"));
    // The list still holds one entry for the same serial, so only the changed salt and hash tell
    // the station that the old pass phrase has ended.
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

TEST(CredentialsTest, EveryRefusalRunsTheStandardHash) {
    CTempHome home;
    CTerminalCredentials credentials(CTerminalCredentials::DefaultPath());
    ASSERT_TRUE(credentials.Add(42, "pass-42"));
    const struct {
        const char* name;
        uint32_t serial;
        const char* pass;
    } cases[] = {
        {"listed serial, wrong pass phrase", 42, "pass-43"},
        {"unlisted serial", 43, "pass-42"},
        {"unlisted serial, empty pass phrase", 43, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter runs on over all checks, so each case compares the difference. An unlisted
        // serial has to cost as much as a wrong pass phrase; otherwise the time of a refusal would
        // tell which serials are listed.
        const uint64_t before = credentials.HashIterations();
        EXPECT_FALSE(credentials.Check(c.serial, c.pass));
        EXPECT_EQ(credentials.HashIterations() - before,
                  static_cast<uint64_t>(CTerminalCredentials::kIterations));
    }
}

TEST(CredentialsTest, AListThatCannotBeReadLetsNoTerminalInUntilItIsFixed) {
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        std::function<void(const std::string&)> damage;
        const char* logged;
    } cases[] = {
        {"a folder at the path",
         [](const std::string& path) {
             // The file has to go first, as a folder cannot be created over it.
             fs::remove(path);
             fs::create_directory(path);
         },
         "cannot be read (Is a directory); every login is refused"},
        {"a file larger than a list can be",
         [](const std::string& path) {
             // One byte over the limit is enough: 16777217 bytes against 16777216.
             fs::resize_file(path, CTerminalCredentials::kMaxListBytes + 1);
         },
         "cannot be read (larger than 16777216 bytes); every login is refused"},
        {"content that is no list",
         [](const std::string& path) {
             // The length is given because the content starts with a NUL. Its one newline splits
             // the 13 bytes into the two lines that the log counts.
             std::ofstream(path) << std::string("\0\x01\x02 binary\n\xff\xfe", 13);
         },
         "2 line(s) cannot be used"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTempHome home;
        CLogCapture log;
        const std::string path = CTerminalCredentials::DefaultPath();
        CTerminalCredentials tool(path);
        CTerminalCredentials station(path);
        ASSERT_TRUE(tool.Add(42, "pass-42"));
        // The station now knows a good list, so the refusals below prove that it does not go on
        // using it once the file is damaged.
        ASSERT_TRUE(station.Check(42, "pass-42"));

        c.damage(path);
        const uint64_t before = station.HashIterations();
        EXPECT_FALSE(station.Check(42, "pass-42"));
        EXPECT_EQ(station.HashIterations() - before,
                  static_cast<uint64_t>(CTerminalCredentials::kIterations));
        // A second refused login, so that the counts of 1 below show the problem is logged once
        // and not at each login.
        EXPECT_FALSE(station.Check(42, "pass-42"));
        EXPECT_TRUE(station.List().empty());
        EXPECT_EQ(log.Count(path), 1);
        EXPECT_EQ(log.Count(c.logged), 1);
        // A change is refused too, since writing a new list would replace content that could not
        // be taken over.
        EXPECT_FALSE(tool.Add(7, "seven"));
        EXPECT_FALSE(tool.Problems().empty());

        fs::remove_all(path);
        ASSERT_TRUE(tool.Add(42, "pass-42"));
        EXPECT_TRUE(station.Check(42, "pass-42"));
        EXPECT_EQ(log.Count("is usable again: 1 terminal(s)"), 1);
    }
}

// A FIFO opened for reading waits for a writer; the list is read under the
// lock every login waits for, so one would hold every login.
TEST(CredentialsTest, AFifoInPlaceOfTheListIsRefusedWithoutWaiting) {
    CTempHome home;
    CLogCapture log;
    const std::string path = CTerminalCredentials::DefaultPath();
    CTerminalCredentials station(path);
    ASSERT_TRUE(station.Add(42, "pass-42"));
    ASSERT_TRUE(station.Check(42, "pass-42"));
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);

    // Each call gets 10 s; one that waits longer is let go by opening the
    // FIFO for writing, so that the test ends.
    const auto withoutWaiting = [&](const char* what, const std::function<bool()>& call) {
        // Runs on a thread of its own so that the wait can be limited. The result must still be
        // collected, which is why a stuck call has to be released first.
        auto result = std::async(std::launch::async, call);
        // O_NONBLOCK keeps this open from waiting itself if the reader has gone in the meantime.
        if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
            ADD_FAILURE() << what << " waited on the FIFO";
        }
        return result.get();
    };
    EXPECT_FALSE(withoutWaiting("a login", [&] { return station.Check(42, "pass-42"); }));
    EXPECT_EQ(log.Count(path + " cannot be read (not a regular file); every login is refused"), 1);
    EXPECT_FALSE(withoutWaiting("a change", [&] { return station.Add(7, "seven"); }));
}

TEST(CredentialsTest, LinesThatCannotBeUsedAreNamedLeftOutAndNeverRewritten) {
    const int cap = CCredentialEntry::kMaxIterations;
    // Two hex digits stand for a byte, so the hash of 64 digits has the 32 bytes of SHA-256.
    const std::string salt(32, '0');
    const std::string hash(64, '0');
    // Each bad line is built to fail for the one reason named. For example, 4294967296 is one more
    // than a 32-bit serial can hold and would wrap to 0.
    const struct {
        const char* name;
        std::string line;
        const char* problem; // empty when the line is honoured
    } cases[] = {
        {"iterations at the cap", EntryLine(9, "nine", cap), ""},
        {"iterations over the cap", EntryLine(9, "nine", cap + 1), "iteration count"},
        {"no iterations", "9 0 " + salt + " " + hash, "iteration count"},
        {"serial out of range", "4294967296 2000 " + salt + " " + hash, "serial"},
        {"negative serial", "-1 2000 " + salt + " " + hash, "serial"},
        {"short salt", "9 2000 00 " + hash, "salt"},
        {"upper-case hash", "9 2000 " + salt + " " + std::string(64, 'A'), "hash"},
        {"a fifth field", EntryLine(9, "nine", 2000) + " x", "four fields"},
        {"garbage", "garbage line", "four fields"},
        {"a serial listed twice", EntryLine(6, "other", 2000), "already listed on line 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTempHome home;
        CLogCapture log;
        const std::string path = CTerminalCredentials::DefaultPath();
        CTerminalCredentials tool(path);
        ASSERT_TRUE(tool.Add(6, "six"));
        AppendLine(path, c.line);
        const std::string before = FileText(path);

        CTerminalCredentials station(path);
        // The good entry keeps working beside the bad line. For the duplicate this also shows that
        // the first listing wins.
        EXPECT_TRUE(station.Check(6, "six"));
        if (*c.problem == '\0') {
            EXPECT_TRUE(station.Check(9, "nine"));
            EXPECT_TRUE(station.Problems().empty());
            EXPECT_EQ(log.Count(path), 0);
            continue;
        }
        EXPECT_FALSE(station.Check(9, "nine"));
        EXPECT_EQ(station.List(), (std::vector<uint32_t>{6}));
        const std::vector<std::string> problems = station.Problems();
        ASSERT_EQ(problems.size(), 1u);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(problems[0].rfind(path + " line 3: ", 0), 0u) << problems[0];
        EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
        EXPECT_EQ(log.Count("line 3: "), 1);

        // Neither adding nor removing is allowed while a line cannot be used, even for a sound
        // entry. The file stays the same byte for byte, so a damaged line can still be repaired by
        // hand.
        EXPECT_FALSE(tool.Add(7, "seven"));
        EXPECT_FALSE(tool.Remove(6));
        EXPECT_EQ(FileText(path), before);
    }
}
