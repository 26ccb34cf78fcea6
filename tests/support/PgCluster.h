// A throwaway PostgreSQL cluster for tests and benchmarks: initdb and
// pg_ctl run as an unprivileged user (nobody, when the process is root) in
// a fresh temporary folder, the server listens on a free loopback port and
// keeps its socket in that folder; everything is removed at the end.
// Without the server package the cluster does not start and Error() says so.
#pragma once

#include "store/FixStore.h"

#include <string>
#include <vector>

class CPgCluster {
public:
    static constexpr const char* kUser = "kovrin";
    static constexpr const char* kPassword = "kovrin-test";

    // durable: fsync as in production (benchmarks); tests do without.
    explicit CPgCluster(bool durable = false);
    ~CPgCluster();
    CPgCluster(const CPgCluster&) = delete;
    CPgCluster& operator=(const CPgCluster&) = delete;

    bool Running() const { return m_running; }
    const std::string& Error() const { return m_error; }
    int Port() const { return m_port; }
    // Settings for a store on database "postgres" as the cluster's owner.
    DbParams Params() const;
    // Creates an empty database of its own for one test; its settings, or
    // empty ones when it could not be created.
    DbParams NewDatabase();

    // Restarts the server with TLS on, its certificate and key copied from
    // these PEM files; true when it answers again.
    bool UseTls(const std::string& certificateFile, const std::string& keyFile);

    // Stops the server at once, as a crash or a kill would; true when down.
    bool Stop();
    // Starts it again on the same port; true when it answers.
    bool Start();

private:
    bool Init();
    // Runs a server program as the cluster's user; true when it exits 0.
    bool RunTool(const std::string& tool, const std::vector<std::string>& args) const;

    bool m_durable;
    int m_owner; // the process that made the cluster
    std::string m_bin;
    std::string m_root;
    std::string m_tlsOptions; // server options that turn TLS on; empty: off
    int m_port = 0;
    bool m_running = false;
    int m_databases = 0;
    std::string m_error;
};
