/*
 * Registers the simulated terminals by running kovrin_terminals once per serial number, each run
 * finished before the next starts. FindTerminalsTool supplies the path that ProvisionTerminals
 * hands to RunWithInput, which feeds the pass phrase through a pipe; ProvisionCommands only writes
 * text for doing the same by hand. A failure does not stop the loop or undo earlier additions.
 */
#include "tools/sim/SimProvision.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Starts tool with args, writes input to its standard input and returns its
// exit status (-1 when it could not be run).
int RunWithInput(const std::string& tool, const std::vector<std::string>& args,
                 const std::string& input) {
    int pipeFds[2];
    // Close-on-exec keeps the tool from inheriting the write end, which would stop it from ever
    // seeing end of input. The copy dup2 makes on standard input does not carry the flag and stays
    // open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return -1;
    }
    if (pid == 0) {
        ::dup2(pipeFds[0], STDIN_FILENO);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(tool.c_str()));
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(tool.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[0]);
    size_t written = 0;
    // A write may take only part of the input, so the loop goes on from the offset reached.
    while (written < input.size()) {
        const ssize_t n = ::write(pipeFds[1], input.data() + written, input.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        written += static_cast<size_t>(n);
    }
    ::close(pipeFds[1]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A failed execv shows up as status 127 from the child's _exit; a child killed by a signal
    // gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

std::string FindTerminalsTool() {
    char self[PATH_MAX];
    // readlink adds no terminating zero, so the length it returns bounds the string.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return {};
    }
    std::string path(self, static_cast<size_t>(n));
    path = path.substr(0, path.rfind('/') + 1) + "kovrin_terminals";
    return ::access(path.c_str(), X_OK) == 0 ? path : std::string();
}

int ProvisionTerminals(const CSimOptions& options, const std::string& tool, std::string& out) {
    int failures = 0;
    for (int i = 0; i < options.count; ++i) {
        // ParseSimOptions has made sure that the last serial still fits in 32 bits.
        const uint32_t serial = options.firstSerial + static_cast<uint32_t>(i);
        const int status =
            RunWithInput(tool, {"add", std::to_string(serial)}, options.passPhrase + "\n");
        if (status != 0) {
            ++failures;
            out += "terminal " + std::to_string(serial) +
                   ": kovrin_terminals add failed (exit status " + std::to_string(status) + ")\n";
        }
    }
    out += "provisioned " + std::to_string(options.count - failures) + " of " +
           std::to_string(options.count) + " terminals with " + tool + "\n";
    return failures;
}

std::string ProvisionCommands(const CSimOptions& options, const std::string& toolPath) {
    std::string out =
        "kovrin_terminals was not found next to kovrin_sim. Add the terminals by hand;\n"
        "each command reads the pass phrase from its standard input:\n";
    for (int i = 0; i < options.count; ++i) {
        out += "  " + toolPath + " add " +
               std::to_string(options.firstSerial + static_cast<uint32_t>(i)) + "\n";
    }
    return out;
}
