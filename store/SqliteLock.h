// Holds an SQLite connection's own mutex, so a query's row loop is not
// interleaved with another thread's query on the same connection.
#pragma once

#include <sqlite3.h>

class CConnectionLock {
public:
    explicit CConnectionLock(sqlite3* conn) : m_mutex(sqlite3_db_mutex(conn)) {
        sqlite3_mutex_enter(m_mutex);
    }
    ~CConnectionLock() { sqlite3_mutex_leave(m_mutex); }
    CConnectionLock(const CConnectionLock&) = delete;
    CConnectionLock& operator=(const CConnectionLock&) = delete;

private:
    sqlite3_mutex* m_mutex;
};
