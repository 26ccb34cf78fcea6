// kovrin_proxy's settings: defaults, the settings file, the command line
// over the file, and every line or value it cannot use named.
#include "tools/proxy/ProxyOptions.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A settings file for one test, removed with the object, so the object has to outlive the Parse
// call that names its path.
class CSettingsFile {
public:
    explicit CSettingsFile(const std::string& text) {
        char pattern[] = "/tmp/kovrin-proxy-conf-XXXXXX";
        // mkstemp creates the file readable by its owner only, which lets tests put secrets in it
        // without a chmod. It also replaces the X's in pattern with the real name.
        const int fd = ::mkstemp(pattern);
        if (fd >= 0) {
            ::close(fd);
        }
        m_path = pattern;
        // Opening the existing file again keeps its mode. The temporary stream closes at the end
        // of the statement, so the text is on disk before the test goes on.
        std::ofstream(m_path) << text;
    }
    ~CSettingsFile() { std::remove(m_path.c_str()); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Runs the parser as main would, with the program name as argument 0. The help flag is dropped,
// since no test here looks at it.
bool Parse(std::vector<std::string> args, CProxyOptions& options, std::string& error) {
    std::vector<char*> argv = {const_cast<char*>("kovrin_proxy")};
    for (std::string& arg : args) {
        // The pointers lead into args, this function's own copy, because argv needs writable
        // characters. They hold only until it returns.
        argv.push_back(arg.data());
    }
    bool help = false;
    return ParseProxyOptions(static_cast<int>(argv.size()), argv.data(), options, error, help);
}

TEST(ProxyOptionsTest, DefaultsListenForStationsOnLoopbackOnly) {
    CProxyOptions options;
    std::string error;
    ASSERT_TRUE(Parse({}, options, error)) << error;
    EXPECT_EQ(options.stationAddress, "127.0.0.1");
    EXPECT_EQ(options.stationPort, 3590);
    EXPECT_EQ(options.terminalPort, 1244);
    EXPECT_EQ(options.slots, 200);
    EXPECT_EQ(options.maxFixesPerPacket, 500);
    EXPECT_EQ(options.maxFixesPerSecond, 2000);
    EXPECT_TRUE(options.accessKey.empty());
    EXPECT_FALSE(options.trace);
    EXPECT_EQ(options.greetingTimeoutSeconds, 10);
}

TEST(ProxyOptionsTest, TraceIsAFlagOrAYesNoSetting) {
    // Serves both the trace cases and the greeting timeout checked at the end.
    CSettingsFile file("trace = yes\ngreeting-timeout = 3\n");
    const struct {
        std::vector<std::string> args;
        bool trace;
    } cases[] = {
        {{"--trace"}, true},
        {{"--trace", "--slots", "5"}, true},
        {{"--trace=no"}, false},
        {{"--settings", file.Path()}, true},
        {{"--settings", file.Path(), "--trace=no"}, false},
    };
    // The case with --slots after --trace shows that the bare flag does not take the next argument
    // as its value, and the last one that the command line can also turn the file's yes off.
    for (const auto& c : cases) {
        CProxyOptions options;
        std::string error;
        ASSERT_TRUE(Parse(c.args, options, error)) << c.args[0] << ": " << error;
        EXPECT_EQ(options.trace, c.trace) << c.args.size();
    }
    CProxyOptions options;
    std::string error;
    EXPECT_FALSE(Parse({"--trace=maybe"}, options, error));
    EXPECT_NE(error.find("trace"), std::string::npos) << error;
    ASSERT_TRUE(Parse({"--settings", file.Path()}, options, error)) << error;
    EXPECT_EQ(options.greetingTimeoutSeconds, 3);
}

TEST(ProxyOptionsTest, CommandLineOverridesTheSettingsFile) {
    // The text mixes the accepted forms: a comment line, an empty line, spaces before a name, a
    // comment after a value, no spaces around the equals sign, and spaces inside a value, which
    // have to survive.
    CSettingsFile file("# comment\n\n station-port = 4000  # trailing\nslots=1000\n"
                       "access-key = k e y\nstation-address = 0.0.0.0\n");
    CProxyOptions options;
    std::string error;
    // The option stands before --settings on purpose: 4100 must win over the file's 4000 because
    // of where it comes from, not because it was read last.
    ASSERT_TRUE(Parse({"--station-port=4100", "--settings", file.Path()}, options, error)) << error;
    EXPECT_EQ(options.stationPort, 4100);
    EXPECT_EQ(options.slots, 1000);
    EXPECT_EQ(options.accessKey, "k e y");
    EXPECT_EQ(options.stationAddress, "0.0.0.0");
}

TEST(ProxyOptionsTest, DatabaseSettingsNameAPostgresServerAndThePasswordStaysInTheFile) {
    CSettingsFile file("db-host = db.example.net\ndb-port = 6543\ndb-name = fixes\n"
                       "db-user = proxy\ndb-password = s3cret\ndb-ssl-only = yes\n"
                       "db-lock-timeout = 0\ndb-tcp-timeout = 45\n"
                       "db-ca-file = /etc/kovrin/db-ca.pem\n");
    CProxyOptions options;
    std::string error;
    // --db-user replaces the file's proxy with other, while the password comes from the file
    // alone.
    ASSERT_TRUE(Parse({"--settings", file.Path(), "--db-user", "other"}, options, error)) << error;
    // The file does not set this one, so it shows the default. Timeouts are written in seconds and
    // kept in milliseconds: 45 becomes 45000, and 0 stays 0.
    EXPECT_EQ(options.database.statementTimeoutMs, 30000);
    EXPECT_EQ(options.database.lockTimeoutMs, 0);
    EXPECT_EQ(options.database.tcpUserTimeoutMs, 45000);
    EXPECT_EQ(options.database.caFile, "/etc/kovrin/db-ca.pem");
    EXPECT_EQ(options.database.host, "db.example.net");
    EXPECT_EQ(options.database.port, "6543");
    EXPECT_EQ(options.database.database, "fixes");
    EXPECT_EQ(options.database.user, "other");
    EXPECT_EQ(options.database.password, "s3cret");
    EXPECT_TRUE(options.database.sslOnly);
}

TEST(ProxyOptionsTest, UnusableDatabaseSettingsAreRefused) {
    // Each case breaks one rule. 3601 is one above the highest timeout, and modes 640 and 604 open
    // the file to the group and to others separately, so each permission is tested by itself.
    const struct {
        const char* text;
        mode_t mode;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {"db-ssl-only = maybe\n", 0600, {}, "neither yes nor no"},
        {"db-port = 0\n", 0600, {}, "db-port"},
        {"db-statement-timeout = 3601\n", 0600, {}, "is not a number from 0 to 3600"},
        {"", 0600, {"--db-password", "x"}, "database password is read from the settings file"},
        {"db-password = x\n", 0640, {}, "chmod 600"},
        {"db-password = x\n", 0604, {}, "mode 604"},
    };
    for (const auto& c : cases) {
        CSettingsFile file(c.text);
        // Set after the file was written; chmod is not subject to the umask, so the file has
        // exactly the mode of the case.
        ASSERT_EQ(::chmod(file.Path().c_str(), c.mode), 0);
        std::vector<std::string> args = {"--settings", file.Path()};
        // The extra arguments follow --settings, so a password given there is refused even with an
        // empty settings file.
        args.insert(args.end(), c.args.begin(), c.args.end());
        CProxyOptions options;
        std::string error;
        EXPECT_FALSE(Parse(args, options, error)) << c.says;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// An access key others can read is given away as a password would be.
TEST(ProxyOptionsTest, SecretsInAFileOthersMayReadAreRefused) {
    // With both secrets in the file the message names the database password. The last case has
    // mode 644 but no secret, and is accepted.
    const struct {
        const char* text;
        mode_t mode;
        const char* says; // empty when accepted
    } cases[] = {
        {"access-key = k\n", 0600, ""},
        {"access-key = k\n", 0644,
         "holds an access key but has mode 644; make it readable by "
         "its owner only (chmod 600)"},
        {"access-key = k\n", 0640, "holds an access key but has mode 640"},
        {"access-key = k\ndb-password = p\n", 0644, "holds a database password but has mode 644"},
        {"station-port = 4000\n", 0644, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CSettingsFile file(c.text);
        ASSERT_EQ(::chmod(file.Path().c_str(), c.mode), 0);
        CProxyOptions options;
        std::string error;
        // An empty says means that the parse must succeed. The search below then passes by itself,
        // as an empty text is found in any string.
        EXPECT_EQ(Parse({"--settings", file.Path()}, options, error), *c.says == '\0') << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// The install lines of the unit file's comment and of the README give the
// sample settings file a mode the program accepts once it holds a key.
TEST(ProxyOptionsTest, TheDocumentedInstallGivesTheSettingsFileAModeItAccepts) {
    const std::string source = KOVRIN_SOURCE_DIR;
    std::ifstream sampleFile(source + "/tools/proxy/kovrin_proxy.conf");
    std::stringstream sample;
    sample << sampleFile.rdbuf();
    std::string text = sample.str();
    // The sample has the key commented out. Removing the one leading character makes it a real
    // setting, so that the check of the file's mode applies.
    const std::string keyLine = "#access-key = change-me";
    ASSERT_NE(text.find(keyLine), std::string::npos);
    text.replace(text.find(keyLine), 1, "");
    // The sample names the service's folder; any existing folder will do.
    text.replace(text.find("/var/lib/kovrin"), std::strlen("/var/lib/kovrin"), "/tmp");

    for (const std::string document : {"/tools/proxy/kovrin_proxy.service", "/README.md"}) {
        SCOPED_TRACE(document);
        std::ifstream in(source + document);
        std::string line;
        std::string install;
        while (std::getline(in, line)) {
            // Both parts must be on one line; if several lines match, the last one counts. A
            // document that loses its install line fails the test below instead of passing
            // unchecked.
            if (line.find("install -m") != std::string::npos &&
                line.find("kovrin_proxy.conf /etc/") != std::string::npos) {
                install = line;
            }
        }
        ASSERT_FALSE(install.empty());
        // Skips the three characters of "-m " and reads up to the next space as an octal number:
        // "-m 640 " would give 0640, which is 416 in decimal.
        const size_t mode = install.find("-m ") + 3;
        const mode_t documented = static_cast<mode_t>(
            std::stoul(install.substr(mode, install.find(' ', mode) - mode), nullptr, 8));
        // A new file for each document, so the mode set for one does not carry over to the next.
        CSettingsFile file(text);
        ASSERT_EQ(::chmod(file.Path().c_str(), documented), 0);
        CProxyOptions options;
        std::string error;
        EXPECT_TRUE(Parse({"--settings", file.Path()}, options, error)) << install << "\n" << error;
        EXPECT_EQ(options.accessKey, "change-me");
    }
}

TEST(ProxyOptionsTest, UnusableLinesAreNamed) {
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"station-port 4000\n", "line 1: expected name = value"},
        {"\nslots = 0\n", "line 2: slots"},
        {"stall-timeout = 5s\n", "stall-timeout"},
        {"access-key = 01234567890123456789012345678901\n", "at most 31"},
        {"colour = blue\n", "unknown setting colour"},
    };
    for (const auto& c : cases) {
        CSettingsFile file(c.text);
        // Fresh for each case, so nothing a refused file has already set reaches the next one.
        CProxyOptions options;
        std::string error;
        EXPECT_FALSE(Parse({"--settings", file.Path()}, options, error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

} // namespace
