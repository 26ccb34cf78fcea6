// One libpq connection with the few calls the PostgreSQL fix store makes.
// Values always travel as bound parameters, never inside the SQL text.
// Server notices (such as "relation already exists, skipping") are dropped.
#pragma once

#include "store/FixStore.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

// One statement's outcome; text values by row and column.
class CPgResult {
public:
    CPgResult() = default;
    explicit CPgResult(pg_result* result);

    // The statement ran (with or without rows).
    bool Ok() const;
    int Rows() const;
    bool IsNull(int row, int column) const;
    std::string Text(int row, int column) const;
    // Five characters naming the failure; empty when it ran or no answer came.
    std::string SqlState() const;
    // The server's or library's reason on one line; empty when it ran.
    std::string ErrorText() const;
    // The command's tag, "COMMIT" or "ROLLBACK" for a COMMIT.
    std::string CommandTag() const;

private:
    std::shared_ptr<pg_result> m_result;
};

class CPgConnection {
public:
    // A NULL parameter.
    using Param = std::optional<std::string>;

    CPgConnection() = default;
    ~CPgConnection();
    CPgConnection(const CPgConnection&) = delete;
    CPgConnection& operator=(const CPgConnection&) = delete;

    // Connects, waiting up to connect_timeout (5 s); false with the
    // server's or library's reason in *error.
    bool Connect(const DbParams& params, std::string* error);
    // Starts a connection without waiting and gives it up to waitMs to come
    // up; one still on its way is kept for the next call (Connecting()).
    // Gives up one that has taken longer than the connect timeout.
    bool ConnectWithin(const DbParams& params, int waitMs, std::string* error);
    bool Connecting() const { return m_connecting; }
    // Up and not known to be broken.
    bool IsUp() const;
    void Close();

    CPgResult Exec(const std::string& sql, const std::vector<Param>& params = {});
    // Sends the statements together and waits once for all their answers,
    // one result each; after a failure the rest are not run (their results
    // are not Ok). A broken connection is closed.
    struct Statement {
        std::string sql;
        std::vector<Param> params;
    };
    std::vector<CPgResult> ExecTogether(const std::vector<Statement>& statements);
    // The last failure's text on one line.
    std::string LastError() const;

private:
    bool Finish(bool up, std::string* error);

    pg_conn* m_conn = nullptr;
    bool m_connecting = false;
    long long m_connectStartMs = 0;
    int m_pollState = 0;  // the library's last answer while connecting
    std::string m_caFile; // of the last connection made, named in its failures
};

// A failure of the server or the connection as a whole (down, refusing
// logins, out of room, shutting down, read-only, locks), after which any
// write would fail the same way for now; other failures are one table's
// or one statement's.
bool PgFailsForAll(const std::string& sqlState);
