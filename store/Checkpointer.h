// Copies committed pages from gps.db's write-ahead log back into the file,
// on a thread and a connection of its own. Left to the writer (SQLite's
// default) every thousandth page would hold up a commit, and with it the
// acknowledgements waiting for it, while the file is written and synced.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

struct sqlite3;

class CCheckpointer {
public:
    // Pages in the log worth a checkpoint (SQLite's own default), and the
    // most the log may hold before the writer makes one itself: under a
    // writer that never pauses, a checkpoint beside it never catches up.
    static constexpr int kPages = 1000;
    static constexpr int kMostPages = 20 * kPages;

    // Takes over conn, a read-write connection to the same file.
    explicit CCheckpointer(sqlite3* conn);
    ~CCheckpointer();
    CCheckpointer(const CCheckpointer&) = delete;
    CCheckpointer& operator=(const CCheckpointer&) = delete;

    // Watches the writer's connection: after each of its commits a log
    // grown beyond kPages is checkpointed here, one beyond kMostPages by
    // the writer at once.
    void Watch(sqlite3* writer);

private:
    static int OnCommit(void* self, sqlite3* writer, const char* database, int pages);
    void Run();

    sqlite3* m_conn;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_requested = false; // guarded by m_mutex
    bool m_stop = false;      // guarded by m_mutex
    std::thread m_thread;
};
