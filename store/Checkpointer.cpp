#include "store/Checkpointer.h"

#include <sqlite3.h>

CCheckpointer::CCheckpointer(sqlite3* conn) : m_conn(conn), m_thread([this] { Run(); }) {}

CCheckpointer::~CCheckpointer() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
    sqlite3_close(m_conn);
}

void CCheckpointer::Watch(sqlite3* writer) {
    sqlite3_wal_hook(writer, &CCheckpointer::OnCommit, this);
}

int CCheckpointer::OnCommit(void* self, sqlite3* writer, const char* database, int pages) {
    auto* checkpointer = static_cast<CCheckpointer*>(self);
    if (pages >= kMostPages) {
        // Nothing is being written now, so this one catches up and the log
        // starts again from its beginning at the next commit.
        sqlite3_wal_checkpoint_v2(writer, database, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else if (pages >= kPages) {
        std::lock_guard<std::mutex> lock(checkpointer->m_mutex);
        checkpointer->m_requested = true;
        checkpointer->m_wake.notify_one();
    }
    return SQLITE_OK;
}

void CCheckpointer::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_requested || m_stop; });
        if (m_stop) {
            return;
        }
        m_requested = false;
        lock.unlock();
        // PASSIVE never waits for the writer or a reader; what it cannot
        // copy now waits for the next one.
        sqlite3_wal_checkpoint_v2(m_conn, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
    }
}
