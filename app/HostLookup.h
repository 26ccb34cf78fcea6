// Resolves a host name to an IPv4 address on a thread of its own, so the
// window never waits for a name server. The thread touches nothing but
// this object, which it shares with its owner: an owner that gives up
// (a cancelled or timed-out connection) just drops its reference.
#pragma once

#include <memory>
#include <mutex>
#include <string>

class CHostLookup {
public:
    // Starts resolving name; the result is read with Result.
    static std::shared_ptr<CHostLookup> Start(const std::string& name);

    // False while resolving; then address holds the dotted address, or is
    // empty when the name did not resolve.
    bool Result(std::string& address);

private:
    void Run(const std::string& name);

    std::mutex m_mutex;
    bool m_done = false;
    std::string m_address;
};
