// Shared pieces of the server tests: a temporary HOME, a recorder of the
// server's notifications and a fixture running a server on a free port.
#pragma once

#include "TestTerminal.h"
#include "server/ClientDevice.h"
#include "server/ClientDeviceCollection.h"
#include "server/MtServer.h"
#include "server/ServerEvents.h"
#include "server/TerminalCredentials.h"
#include "store/Database.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Points HOME at a fresh temporary folder while alive.
class CTempHome {
public:
    CTempHome();
    ~CTempHome();
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::string m_previous;
    bool m_hadPrevious = false;
};

class CRecordingEvents : public CServerEvents {
public:
    void OnDeviceListChanged() override { Add("list"); }
    void OnLogin(int slot) override { Add("login " + std::to_string(slot)); }
    void OnConfigStored(int slot, bool hasEntry) override {
        Add("config " + std::to_string(slot) + (hasEntry ? " entry" : " none"));
    }
    void OnRelays(int slot, uint32_t, unsigned bits) override {
        Add("relays " + std::to_string(slot) + " " + std::to_string(bits));
    }
    void OnBankStatus(int slot, int bank, unsigned version, uint32_t buildTime,
                      int runningBank) override {
        Add("bank " + std::to_string(slot) + " " + std::to_string(bank) + " " +
            std::to_string(version) + " " + std::to_string(buildTime) + " " +
            std::to_string(runningBank));
    }
    void OnUploadProgress(int slot, int percent) override {
        Add("progress " + std::to_string(slot) + " " + std::to_string(percent));
    }
    void OnImageComplete(int slot) override { Add("complete " + std::to_string(slot)); }

    void OnCommandFailed(uint32_t serial, const std::string& text) override {
        Add("failed " + std::to_string(serial) + ": " + text);
    }
    std::vector<std::string> Events() const { return m_events.Items(); }
    void Clear() { m_events.Clear(); }
    bool Has(const std::string& event) const;
    // Waits until the event was recorded; false after the hang guard.
    bool WaitFor(const std::string& event) const;

private:
    void Add(const std::string& event) { m_events.Add(event); }
    CRecorder<std::string> m_events;
};

int64_t NowMs();

// Timing short enough for tests; each test shortens further what it needs.
CServerTiming TestTiming();

// The fix times of a terminal's rows in gps.db (the working directory), in
// id order; empty when it has no table.
std::vector<uint32_t> StoredFixTimes(uint32_t serial);

// The rejected packets in gps.db in id order, as "serial|type|payload in hex".
std::vector<std::string> StoredRejectedPackets();

constexpr uint32_t kSerial = 42;
constexpr char kPassPhrase[] = "secret-42";

class ServerFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Starts the server, after configure (when given) has set it up; the
    // port is in m_port.
    void StartServer(const CServerTiming& timing = TestTiming(),
                     const std::function<void(CMtServer&)>& configure = nullptr);
    // Connects and logs in; returns after the login ACK.
    std::unique_ptr<CTestTerminal> LoggedInTerminal(uint32_t serial = kSerial,
                                                    const std::string& pass = kPassPhrase);
    // True while a slot holds a session of the serial (only running ones
    // when runningOnly is set).
    bool SlotHeldBy(uint32_t serial, bool runningOnly);
    bool WaitConnected(int count) {
        return WaitUntil([&] { return m_server->m_connectedCount == count; });
    }

    std::unique_ptr<CTempHome> m_home;
    // Tests run in the temporary home, where the store keeps its gps.db.
    std::filesystem::path m_previousDir;
    // Outlives the server, whose fix writer uses it.
    CDatabase m_db;
    // Outlives the server, so no session thread traces into a capture that is gone.
    std::unique_ptr<CTraceCapture> m_trace;
    std::unique_ptr<CTerminalCredentials> m_credentials;
    CClientDeviceCollection m_registry;
    CRecordingEvents m_events;
    std::unique_ptr<CMtServer> m_server;
    int m_port = 0;
};
