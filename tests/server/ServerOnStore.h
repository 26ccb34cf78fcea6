// A server whose fix writer stores into a store the test holds, as the fix
// writer's and the alarms' tests run it: passes come from arriving fixes,
// retries and Stop, never from the clock, and a refused write is tried again
// within 200 ms.
#pragma once

#include "server/ClientDeviceCollection.h"
#include "server/MtServer.h"
#include "server/ServerTiming.h"
#include "server/TerminalCredentials.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

class CFixStore;
class CServerEvents;

class CServerOnStore {
public:
    static constexpr char kPassPhrase[] = "secret";

    // The terminals' credentials are kept in dir.
    explicit CServerOnStore(const std::filesystem::path& dir);
    // Stops the server: declare it after the store and the events it uses.
    ~CServerOnStore();
    CServerOnStore(const CServerOnStore&) = delete;
    CServerOnStore& operator=(const CServerOnStore&) = delete;

    // Lets these terminals log in with kPassPhrase and starts the server on
    // any free port (m_port). With waitForStore it returns once the writer
    // has opened the store. Call under ASSERT_NO_FATAL_FAILURE.
    void Start(CFixStore& store, CServerEvents* events, const std::vector<uint32_t>& serials,
               bool waitForStore = true);

    // Waits until the fix writer holds just this much, taken from the
    // sessions and not yet stored; false after the hang guard.
    bool WaitWriterHolds(size_t fixes, size_t rejected = 0, size_t alarms = 0);

    CServerTiming m_timing;
    int m_slots = 0; // terminals served at once, when set before Start
    CClientDeviceCollection m_registry;
    CTerminalCredentials m_credentials;
    std::unique_ptr<CMtServer> m_server;
    int m_port = 0;
};
