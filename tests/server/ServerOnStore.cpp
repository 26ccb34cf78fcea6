/*
 * Runs a real server on a store the test owns. Start registers the credentials, builds the server,
 * gives it the store and any slot count, and only then lets it listen. Tests then send fixes and
 * poll WaitWriterHolds to see what the writer has taken but not yet stored.
 */
#include "ServerOnStore.h"

#include "tests/support/Wait.h"

#include <gtest/gtest.h>

CServerOnStore::CServerOnStore(const std::filesystem::path& dir)
    : m_credentials((dir / "terminals").string()) {
    m_timing.loginPauseMs = 10;
    m_timing.acceptWaitMs = 100;
    m_timing.fixWriter.passPeriodMs = 60000;
    m_timing.fixWriter.openRetryPauseMs = 10;
    m_timing.fixWriter.retryPauseMaxMs = 200;
}

CServerOnStore::~CServerOnStore() {
    // Null when Start was never called or gave up before building the server.
    if (m_server != nullptr) {
        m_server->Stop();
    }
}

void CServerOnStore::Start(CFixStore& store, CServerEvents* events,
                           const std::vector<uint32_t>& serials, bool waitForStore) {
    for (const uint32_t serial : serials) {
        ASSERT_TRUE(m_credentials.Add(serial, kPassPhrase));
    }
    m_server = std::make_unique<CMtServer>(m_registry, m_credentials, events, m_timing);
    ASSERT_TRUE(m_server->SetDb(&store));
    // Zero keeps the server's own slot count.
    if (m_slots > 0) {
        ASSERT_TRUE(m_server->SetSlotCount(m_slots));
    }
    ASSERT_EQ(m_server->Start(0), 0);
    m_port = m_server->WaitForListening(kHangGuardMs);
    ASSERT_GT(m_port, 0);
    if (waitForStore) {
        ASSERT_TRUE(WaitUntil([this] { return m_server->FixWriterStoring(); }));
    }
}

bool CServerOnStore::WaitWriterHolds(size_t fixes, size_t rejected, size_t alarms) {
    // All three counts come from one snapshot and must match exactly in the same poll.
    return WaitUntil([&] {
        const CWriterHolds held = m_server->FixWriterHolds();
        return held.fixes == fixes && held.rejected == rejected && held.alarms == alarms;
    });
}
