/*
 * Starts a D-Bus daemon and a keyring daemon as children of the test process and waits for each to
 * become ready. The order is fixed: home folder, bus, its address in the environment, keyring. The
 * process ids go into one static CDaemons, through which CKeyringPause stops and continues the
 * keyring and whose destructor ends both daemons and removes the folder.
 */
#include "PrivateKeyring.h"

#include <gio/gio.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

bool WaitUntil(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // polling an outside daemon
    }
    return true;
}

// Asks the bus whether the secret service's name has an owner. No connection, or no reply within
// 2000 ms, counts as not yet, so WaitUntil can poll it.
bool SecretServiceOwned() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned == TRUE;
}

// Runs argv with the extra environment and stdinText on its standard input.
pid_t Spawn(const char* const argv[], const std::string& home, const std::string& stdinText) {
    int input[2];
    if (pipe(input) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(input[0], STDIN_FILENO);
        close(input[0]);
        // Nothing of the daemon's may hold the test's own output open.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        // The child's copy of the write end has to go, or reading standard input would never reach
        // its end.
        close(input[1]);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
        execvp(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
    close(input[0]);
    if (!stdinText.empty()) {
        [[maybe_unused]] const ssize_t written =
            write(input[1], stdinText.data(), stdinText.size());
    }
    close(input[1]);
    return pid;
}

std::string MakeHome() {
    char pattern[] = "/tmp/kovrin_keyring_XXXXXX";
    return mkdtemp(pattern) != nullptr ? std::string(pattern) : std::string();
}

// The daemons this process started; they end with it.
struct CDaemons {
    pid_t bus = -1;
    pid_t keyring = -1;
    std::string home;
    ~CDaemons() {
        // The keyring goes first, while its bus is still there; both are reaped before the folder
        // is removed.
        for (pid_t pid : {keyring, bus}) {
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
        if (!home.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(home, ignored);
        }
    }
};

bool Start(CDaemons& daemons) {
    const std::string home = MakeHome();
    if (home.empty()) {
        return false;
    }
    daemons.home = home;
    const std::string socket = home + "/bus";
    const std::string address = "--address=unix:path=" + socket;
    // --nofork here and --foreground below keep each daemon in the forked process, so the stored
    // id is the one to signal and wait for.
    const char* busArgv[] = {"dbus-daemon", "--session", "--nofork", address.c_str(), nullptr};
    daemons.bus = Spawn(busArgv, home, "");
    if (daemons.bus < 0 || !WaitUntil([&] {
            struct stat info {};
            return stat(socket.c_str(), &info) == 0;
        })) {
        return false;
    }
    // Set before the keyring is spawned and before this process first connects, as both find the
    // bus through this variable.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
    const char* keyringArgv[] = {"gnome-keyring-daemon", "--foreground", "--unlock",
                                 "--components=secrets", nullptr};
    daemons.keyring = Spawn(keyringArgv, home, "kovrin-test");
    return daemons.keyring > 0 && WaitUntil(SecretServiceOwned);
}

CDaemons& Daemons() {
    static CDaemons daemons;
    return daemons;
}

} // namespace

bool EnsureUnlockedKeyring() {
    // The result is kept, failure included: a later call does not try again.
    static const bool started = Start(Daemons());
    return started;
}

CKeyringPause::CKeyringPause() {
    m_paused =
        EnsureUnlockedKeyring() && Daemons().keyring > 0 && kill(Daemons().keyring, SIGSTOP) == 0;
}

// The daemon must be running again before the process exits: a stopped process does not act on
// SIGTERM, and the CDaemons destructor waits for it to end.
void CKeyringPause::Resume() {
    if (m_paused) {
        kill(Daemons().keyring, SIGCONT);
        m_paused = false;
    }
}
