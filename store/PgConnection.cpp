/*
 * Wraps one libpq connection: settings become keyword arrays, connecting takes one blocking call
 * or several short ones, and statements run singly or as a pipeline. An attempt that libpq reports
 * as up or failed goes through Finish, which makes the connection usable or records the reason and
 * closes it. While an attempt is under way m_conn is set but m_connecting holds statements back.
 * Results own their libpq memory and may outlive the connection. PgFailsForAll sorts failures by
 * SQLSTATE.
 */
#include "store/PgConnection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <chrono>

namespace {

// Applied twice: by libpq itself in Connect, and by hand in ConnectWithin, because libpq's polling
// calls set no time limit.
constexpr int kConnectTimeoutS = 5;

// The steady clock keeps the waits right when the system time is changed.
long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Keyword and value pairs for libpq; empty settings are left to its defaults.
class CConnectionKeywords {
public:
    explicit CConnectionKeywords(const DbParams& params) {
        Add("host", params.host);
        Add("port", params.port);
        Add("dbname", params.database);
        Add("user", params.user);
        Add("password", params.password);
        if (!params.caFile.empty()) {
            // The server's certificate and host name are checked, and the
            // login is bound to this TLS connection (SCRAM), so no one in
            // between can pose as the server.
            Add("sslmode", "verify-full");
            Add("sslrootcert", params.caFile);
            Add("channel_binding", "require");
        } else {
            // "prefer" would fall back to plain text when the server offers no TLS.
            Add("sslmode", params.sslOnly ? "require" : "prefer");
        }
        Add("connect_timeout", std::to_string(kConnectTimeoutS));
        Add("application_name", "kovrin");
        // Times come back as 2024-05-01 12:00:00 whatever the server's
        // default; every commit waits for its flush to disk; a statement
        // held up by a lock or a slow server fails instead of waiting on.
        Add("options", "-c datestyle=ISO,YMD -c synchronous_commit=on -c statement_timeout=" +
                           std::to_string(std::max(0, params.statementTimeoutMs)) +
                           " -c lock_timeout=" + std::to_string(std::max(0, params.lockTimeoutMs)));
        // Sent data the server's machine does not take within this time
        // (a dead route) ends the connection instead of waiting for minutes.
        Add("tcp_user_timeout", std::to_string(std::max(0, params.tcpUserTimeoutMs)));
        // A dead peer is noticed within a minute instead of hours.
        Add("keepalives_idle", "30");
        // 30 s of silence, then 3 probes 10 s apart: 30 + 3 * 10 = 60 s until the peer counts as
        // dead.
        Add("keepalives_interval", "10");
        Add("keepalives_count", "3");
        // libpq has no count to go by and reads the pairs up to a null keyword.
        m_keys.push_back(nullptr);
        m_values.push_back(nullptr);
    }
    // The pointers last as long as this object, so it must outlive the libpq call that reads them.
    const char* const* Keys() const { return m_keys.data(); }
    const char* const* Values() const { return m_values.data(); }

private:
    // Keys and values grow together, so the same index belongs to both; an empty value adds
    // neither.
    void Add(const char* key, const std::string& value) {
        if (value.empty()) {
            return;
        }
        m_texts.push_back(std::make_unique<std::string>(value));
        m_keys.push_back(key);
        m_values.push_back(m_texts.back()->c_str());
    }

    // Each text is a heap object of its own. A short string such as "5432" may keep its characters
    // inside itself, so in a plain vector of strings growth would move them and leave m_values
    // pointing at freed memory.
    std::vector<std::unique_ptr<std::string>> m_texts;
    std::vector<const char*> m_keys;
    std::vector<const char*> m_values;
};

// Without a processor of ours libpq prints notices to stderr.
void IgnoreNotice(void*, const char*) {}

std::string OneLine(const char* text) {
    std::string line = text != nullptr ? text : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) {
        line.pop_back();
    }
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\t', ' ');
    return line;
}

} // namespace

// Copies share one result, and the last of them to go clears it.
CPgResult::CPgResult(pg_result* result) : m_result(result, PQclear) {}

bool CPgResult::Ok() const {
    if (m_result == nullptr) {
        return false;
    }
    // A statement skipped in a pipeline after an earlier failure has a status of its own and so
    // counts as not Ok.
    const ExecStatusType status = PQresultStatus(m_result.get());
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

int CPgResult::Rows() const {
    return m_result != nullptr ? PQntuples(m_result.get()) : 0;
}

// A missing result and a row or column past the end count as NULL, which lets Text return an empty
// string for them.
bool CPgResult::IsNull(int row, int column) const {
    return m_result == nullptr || row >= Rows() || column >= PQnfields(m_result.get()) ||
           PQgetisnull(m_result.get(), row, column) != 0;
}

std::string CPgResult::Text(int row, int column) const {
    return IsNull(row, column) ? std::string() : PQgetvalue(m_result.get(), row, column);
}

std::string CPgResult::SqlState() const {
    // Failures that libpq reports by itself, such as a lost connection, carry no SQLSTATE either
    // and also come out empty.
    const char* state =
        m_result != nullptr ? PQresultErrorField(m_result.get(), PG_DIAG_SQLSTATE) : nullptr;
    return state != nullptr ? state : "";
}

std::string CPgResult::ErrorText() const {
    return m_result != nullptr ? OneLine(PQresultErrorMessage(m_result.get())) : "";
}

std::string CPgResult::CommandTag() const {
    return m_result != nullptr ? PQcmdStatus(m_result.get()) : "";
}

CPgConnection::~CPgConnection() {
    Close();
}

// May be called at any time and repeatedly, as PQfinish accepts null. It also drops an attempt
// still under way.
void CPgConnection::Close() {
    PQfinish(m_conn);
    m_conn = nullptr;
    m_connecting = false;
}

bool CPgConnection::IsUp() const {
    // PQstatus tells what libpq last saw: a server gone since then shows only when the next
    // statement fails.
    return m_conn != nullptr && !m_connecting && PQstatus(m_conn) == CONNECTION_OK;
}

// On failure the reason must be read before Close, since the text belongs to the connection that
// Close frees.
bool CPgConnection::Finish(bool up, std::string* error) {
    m_connecting = false;
    if (up) {
        PQsetNoticeProcessor(m_conn, IgnoreNotice, nullptr);
        return true;
    }
    if (error != nullptr) {
        *error = m_conn != nullptr ? LastError() : "out of memory";
        if (!m_caFile.empty() && (error->find("certificate") != std::string::npos ||
                                  error->find("SSL") != std::string::npos ||
                                  error->find("channel binding") != std::string::npos)) {
            *error += " (the server's certificate is checked against the CA file " + m_caFile + ")";
        }
    }
    Close();
    return false;
}

bool CPgConnection::Connect(const DbParams& params, std::string* error) {
    Close();
    m_caFile = params.caFile;
    const CConnectionKeywords keywords(params);
    // The 0 keeps libpq from taking the database name for a whole connection string.
    m_conn = PQconnectdbParams(keywords.Keys(), keywords.Values(), 0);
    return Finish(m_conn != nullptr && PQstatus(m_conn) == CONNECTION_OK, error);
}

// Keeps its place between calls in m_conn, m_pollState and m_connectStartMs. The params count only
// when an attempt starts; a call that carries one on does not look at them. False with
// Connecting() still true means try again later, false without it means the attempt is over.
bool CPgConnection::ConnectWithin(const DbParams& params, int waitMs, std::string* error) {
    if (!m_connecting) {
        Close();
        m_caFile = params.caFile;
        const CConnectionKeywords keywords(params);
        m_conn = PQconnectStartParams(keywords.Keys(), keywords.Values(), 0);
        if (m_conn == nullptr || PQstatus(m_conn) == CONNECTION_BAD) {
            return Finish(false, error);
        }
        m_connecting = true;
        m_connectStartMs = NowMs();
        // The library asks to be polled for writing first.
        m_pollState = PGRES_POLLING_WRITING;
    }
    const long long until = NowMs() + waitMs;
    for (;;) {
        const auto state = static_cast<PostgresPollingStatusType>(m_pollState);
        if (state == PGRES_POLLING_OK) {
            return Finish(true, error);
        }
        if (state == PGRES_POLLING_FAILED) {
            return Finish(false, error);
        }
        const long long now = NowMs();
        // Measured from the start of the attempt, not of this call, so many short calls together
        // cannot stretch it beyond 5 s.
        if (now - m_connectStartMs >= kConnectTimeoutS * 1000LL) {
            if (error != nullptr) {
                *error = "no answer from the database server within " +
                         std::to_string(kConnectTimeoutS) + " s";
            }
            Close();
            return false;
        }
        if (now >= until) {
            if (error != nullptr) {
                *error = "still connecting to the database server";
            }
            return false;
        }
        const short events = state == PGRES_POLLING_READING ? POLLIN : POLLOUT;
        // The socket is asked for anew in each round, because libpq may change to another one
        // while connecting, for instance for the host's next address.
        pollfd socket{PQsocket(m_conn), events, 0};
        // A timeout or an interrupted wait changes nothing and leads back to the time checks
        // above.
        if (poll(&socket, 1, static_cast<int>(until - now)) > 0) {
            m_pollState = PQconnectPoll(m_conn);
        }
    }
}

CPgResult CPgConnection::Exec(const std::string& sql, const std::vector<Param>& params) {
    // The empty result is not Ok and has no SQLSTATE, which PgFailsForAll takes as a lost
    // connection.
    if (m_conn == nullptr || m_connecting) {
        return CPgResult();
    }
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const Param& param : params) {
        values.push_back(param ? param->c_str() : nullptr);
    }
    // The call waits for the answer, so the pointers into params stay valid throughout. With no
    // types given the server infers them, and values travel as text both ways.
    return CPgResult(PQexecParams(m_conn, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                  values.data(), nullptr, nullptr, 0));
}

// Uses libpq's pipeline mode. If the second of three statements fails, the first result is Ok, the
// second carries the error and the third is marked as skipped. When the answers stop early, the
// results left over stay empty and so are not Ok.
std::vector<CPgResult> CPgConnection::ExecTogether(const std::vector<Statement>& statements) {
    std::vector<CPgResult> results(statements.size());
    if (m_conn == nullptr || m_connecting || PQenterPipelineMode(m_conn) != 1) {
        return results;
    }
    bool sent = true;
    for (const Statement& statement : statements) {
        // May end with this round, as libpq copies the values into its send buffer.
        std::vector<const char*> values;
        for (const Param& param : statement.params) {
            values.push_back(param ? param->c_str() : nullptr);
        }
        sent = sent &&
               PQsendQueryParams(m_conn, statement.sql.c_str(), static_cast<int>(values.size()),
                                 nullptr, values.data(), nullptr, nullptr, 0) == 1;
    }
    sent = sent && PQpipelineSync(m_conn) == 1;
    // Each statement's result is followed by a null; the sync's ends the batch.
    for (size_t i = 0; sent && i < statements.size(); ++i) {
        PGresult* result = PQgetResult(m_conn);
        if (result == nullptr) {
            sent = false;
            break;
        }
        results[i] = CPgResult(result);
        // The null must be read before the next statement's result can be had.
        while (PGresult* extra = PQgetResult(m_conn)) {
            PQclear(extra);
        }
    }
    PGresult* sync = sent ? PQgetResult(m_conn) : nullptr;
    // Anything but the sync result here means the answers were not read to their end.
    sent = sent && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
    PQclear(sync);
    if ((!sent || PQexitPipelineMode(m_conn) != 1) && PQstatus(m_conn) == CONNECTION_OK) {
        // Answers out of step with their statements: the connection is no use.
        Close();
    }
    return results;
}

std::string CPgConnection::LastError() const {
    if (m_conn == nullptr) {
        return "not connected";
    }
    return OneLine(PQerrorMessage(m_conn));
}

// The first two characters are the SQLSTATE class: 53300 (too many connections) belongs to 53 and
// gives true, 23505 (duplicate key) gives false. The last three codes are compared whole, because
// the rest of their classes is not taken to concern the whole server.
bool PgFailsForAll(const std::string& sqlState) {
    // No answer at all: the connection is gone.
    if (sqlState.empty()) {
        return true;
    }
    const std::string group = sqlState.substr(0, 2);
    // Connection, resources, operator intervention, system errors,
    // authorization, lock waits and serialization, a read-only server.
    return group == "08" || group == "53" || group == "57" || group == "58" || group == "28" ||
           group == "40" || sqlState == "55P03" || sqlState == "25006" || sqlState == "3D000";
}
