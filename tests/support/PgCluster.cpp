/*
 * Drives a disposable database server through its command-line programs. The constructor finds
 * them, makes the folder, runs Init once and then tries Start on up to five ports; a failed step
 * leaves m_error set and m_running false. The server programs run through RunTool, while m_root,
 * m_port and m_tlsOptions carry what later calls need, which is why a restart keeps the port and
 * the TLS settings.
 */
#include "PgCluster.h"

#include "Ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The newest installed server's programs: /usr/lib/postgresql/<version>/bin.
std::string FindServerPrograms() {
    std::error_code ignored;
    std::string best;
    int bestVersion = -1;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ignored)) {
        const std::string version = entry.path().filename().string();
        const fs::path bin = entry.path() / "bin";
        // Compared as numbers: with folders 9.6 and 16, atoi gives 9 and 16, so 16 wins, where
        // comparing text would pick 9.6.
        if (fs::exists(bin / "initdb", ignored) && std::atoi(version.c_str()) > bestVersion) {
            bestVersion = std::atoi(version.c_str());
            best = bin.string();
        }
    }
    return best;
}

} // namespace

CPgCluster::CPgCluster(bool durable)
    : m_durable(durable), m_owner(getpid()), m_bin(FindServerPrograms()) {
    if (m_bin.empty()) {
        m_error = "the PostgreSQL server is not installed (/usr/lib/postgresql/*/bin/initdb); "
                  "run tools/install-deps.sh";
        return;
    }
    std::string pattern = (fs::temp_directory_path() / "kovrin-pg-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        m_error = "no temporary folder";
        return;
    }
    m_root = pattern;
    if (Init()) {
        // Another process may take the port between the probe and the start.
        for (int attempt = 0; attempt < 5 && !m_running; ++attempt) {
            m_port = UnassignedPort();
            Start();
        }
        if (!m_running) {
            m_error = "the PostgreSQL server did not start; see " + m_root + "/server.log";
        }
    }
}

CPgCluster::~CPgCluster() {
    // A forked child that exits normally must leave its parent's cluster be.
    if (getpid() != m_owner) {
        return;
    }
    Stop();
    if (!m_root.empty()) {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
}

// Forks, executes one program and blocks until it ends. A failed fork, a death by signal and a
// nonzero exit all come back as false.
bool CPgCluster::RunTool(const std::string& tool, const std::vector<std::string>& args) const {
    std::vector<std::string> command;
    if (geteuid() == 0) {
        // The server refuses to run as root.
        command = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
    }
    command.push_back(m_bin + "/" + tool);
    command.insert(command.end(), args.begin(), args.end());
    // The child would write out whatever the parent still buffers.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (std::string& arg : command) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        // Its output goes to the server log, not the test's.
        std::freopen((m_root + "/tools.log").c_str(), "a", stdout);
        std::freopen((m_root + "/tools.log").c_str(), "a", stderr);
        // The program starts in the cluster's folder, since the account it runs under may have no
        // access to the directory the test was started from.
        if (chdir(m_root.c_str()) == 0) {
            execvp(argv[0], argv.data());
        }
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

bool CPgCluster::Init() {
    // initdb reads this through --pwfile, so the file must exist, and under root belong to nobody,
    // before RunTool is called.
    std::ofstream(m_root + "/password") << kPassword << "\n";
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        if (nobody == nullptr) {
            m_error = "no user nobody to run the server";
            return false;
        }
        // mkdtemp opens the folder to its owner alone, so the folder changes hands too; otherwise
        // initdb could not create the data directory in it.
        for (const std::string& path : {m_root, m_root + "/password"}) {
            if (chown(path.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                m_error = "cannot hand " + path + " to nobody";
                return false;
            }
        }
    }
    // Password logins over TCP, as a real server asks for them.
    if (!RunTool("initdb", {"-D", m_root + "/data", "-U", kUser, "--pwfile=" + m_root + "/password",
                            "--auth-host=scram-sha-256", "--auth-local=trust", "-E", "UTF8",
                            "--no-locale", "--no-sync"})) {
        m_error = "initdb failed; see " + m_root + "/tools.log";
        return false;
    }
    return true;
}

bool CPgCluster::Start() {
    std::string options = "-p " + std::to_string(m_port) + " -k " + m_root +
                          " -c listen_addresses=127.0.0.1 -c max_connections=50";
    if (!m_durable) {
        // Saves the waits for the disk. Written data is then at risk only if the operating system
        // goes down, not when the server alone is killed.
        options += " -c fsync=off -c full_page_writes=off";
    }
    options += m_tlsOptions;
    // With -w pg_ctl waits until the server accepts connections, for at most 60 seconds, so after
    // true a test can connect at once.
    m_running = RunTool("pg_ctl", {"-D", m_root + "/data", "-l", m_root + "/server.log", "-o",
                                   options, "-w", "-t", "60", "start"});
    return m_running;
}

bool CPgCluster::UseTls(const std::string& certificateFile, const std::string& keyFile) {
    const std::string certificate = m_root + "/server.crt";
    const std::string key = m_root + "/server.key";
    std::error_code error;
    fs::copy_file(certificateFile, certificate, fs::copy_options::overwrite_existing, error);
    if (!error) {
        fs::copy_file(keyFile, key, fs::copy_options::overwrite_existing, error);
    }
    // The server refuses a key others may read, and runs as nobody under root.
    if (error || chmod(key.c_str(), 0600) != 0) {
        return false;
    }
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        for (const std::string& path : {certificate, key}) {
            if (nobody == nullptr || chown(path.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                return false;
            }
        }
    }
    m_tlsOptions = " -c ssl=on -c ssl_cert_file=" + certificate + " -c ssl_key_file=" + key;
    // The options are given on the command line at start, hence the restart. Stop returns true for
    // a server already down, so this also works after a Stop.
    return Stop() && Start();
}

bool CPgCluster::Stop() {
    if (!m_running) {
        return true;
    }
    // Immediate mode skips the clean shutdown, so the next start recovers from the write-ahead
    // log. When pg_ctl fails, m_running stays true.
    m_running = !RunTool("pg_ctl", {"-D", m_root + "/data", "-m", "immediate", "-w", "stop"});
    return !m_running;
}

DbParams CPgCluster::NewDatabase() {
    // The counter goes up before createdb runs, so a failed attempt uses up its name: fixes1, then
    // fixes2.
    const std::string name = "fixes" + std::to_string(++m_databases);
    // Over the cluster's own socket, where its owner needs no password.
    if (!RunTool("createdb", {"-h", m_root, "-p", std::to_string(m_port), "-U", kUser, name})) {
        return DbParams();
    }
    DbParams params = Params();
    params.database = name;
    return params;
}

DbParams CPgCluster::Params() const {
    DbParams params;
    params.host = "127.0.0.1";
    params.port = std::to_string(m_port);
    // initdb creates this database, so these settings work without NewDatabase.
    params.database = "postgres";
    params.user = kUser;
    params.password = kPassword;
    return params;
}
