/*
 * Stores and reads fixes, alarms and rejected packets over two connections that are made when
 * first needed. Writes go through m_writer: BeginWrite, then appends that are each undone alone on
 * failure, then CommitWrite. Reads go through m_reader under m_readMutex, so a query does not wait
 * for a write; the write side takes no such lock and expects one caller at a time. When a commit's
 * answer is lost, the next writer connection looks the batch up in fixstore_commits, and the
 * counts kept per table let repeated appends skip what is already stored.
 */
#include "store/PgDatabase.h"

#include "protocol/Log.h"
#include "store/AlarmStatements.h"
#include "store/FixStatements.h"
#include "store/PgStatements.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <unistd.h>

namespace {

// A new name for every store object, so two writers never share a row of
// fixstore_commits, even on one machine.
std::string NewWriterId() {
    // The process id and the clock are mixed in so that ids differ even where random_device
    // repeats its sequence.
    std::random_device random;
    std::mt19937_64 generator(
        (static_cast<uint64_t>(random()) << 32) ^ random() ^ static_cast<uint64_t>(getpid()) ^
        static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    static const char kHex[] = "0123456789abcdef";
    std::string id;
    // 32 digits of 4 bits each make a 128-bit name.
    for (int i = 0; i < 32; ++i) {
        id += kHex[generator() & 0xF];
    }
    return id;
}

float NumberOrNaN(const CPgResult& result, int row, int column) {
    if (result.IsNull(row, column)) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    const std::string text = result.Text(row, column);
    // from_chars leaves the value untouched when it cannot read the text, so unreadable text gives
    // NaN just as NULL does. It also ignores the locale's decimal sign.
    double value = std::numeric_limits<double>::quiet_NaN();
    std::from_chars(text.data(), text.data() + text.size(), value);
    return static_cast<float>(value);
}

// A row of a fix table's columns in table order (Distance not read).
GpsFixView RowView(const CPgResult& result, int row) {
    GpsFixView view;
    const std::string id = result.Text(row, 0);
    std::from_chars(id.data(), id.data() + id.size(), view.id);
    view.timeText = result.Text(row, 1);
    view.latitude = NumberOrNaN(result, row, 2);
    view.longitude = NumberOrNaN(result, row, 3);
    view.altitude = NumberOrNaN(result, row, 4);
    view.velocity = NumberOrNaN(result, row, 5);
    return view;
}

} // namespace

CPgDatabase::CPgDatabase() : m_writerId(NewWriterId()) {}

// A connection already up keeps its old settings; the new ones count from the next connect. The
// counter tells ConnectionParams that they were replaced.
bool CPgDatabase::SetParams(const DbParams& params) {
    std::lock_guard<std::mutex> lock(m_paramsMutex);
    m_params = params;
    ++m_paramsSet;
    return true;
}

DbParams CPgDatabase::Params() const {
    std::lock_guard<std::mutex> lock(m_paramsMutex);
    return m_params;
}

DbParams CPgDatabase::ConnectionParams() {
    // Held while the password is asked for, so the reader and the writer connecting together ask
    // once: the second waits and then finds the password in m_params. It is taken before
    // m_paramsMutex.
    std::lock_guard<std::mutex> asking(m_passwordMutex);
    unsigned set = 0;
    DbParams params;
    {
        std::lock_guard<std::mutex> lock(m_paramsMutex);
        params = m_params;
        set = m_paramsSet;
    }
    if (!params.passwordSource) {
        return params;
    }
    // Called without m_paramsMutex, as the answer may take long and SetParams and Params must not
    // wait for it.
    params.password = params.passwordSource();
    params.passwordSource = nullptr;
    std::lock_guard<std::mutex> lock(m_paramsMutex);
    // Settings given meanwhile bring their own source.
    if (set == m_paramsSet) {
        m_params = params;
    }
    return params;
}

bool CPgDatabase::Open() {
    if (Params().host.empty()) {
        LogMessage("Can't open database: no database server named\n");
        return false;
    }
    // Nothing is connected yet, so a server that is down shows at the first write or query and not
    // here.
    m_open = true;
    return true;
}

// Splits failures in two for the caller: m_failedForAll means that other tables would fail as
// well, otherwise only this statement is at fault. The connection's own text serves when the
// result has none.
void CPgDatabase::Fail(const CPgResult& result) {
    const std::string state = result.SqlState();
    m_writeError = result.ErrorText();
    if (m_writeError.empty()) {
        m_writeError = m_writer.LastError();
    }
    m_failedForAll = !m_writer.IsUp() || PgFailsForAll(state);
}

bool CPgDatabase::Run(const Statement& statement) {
    const CPgResult result = m_writer.Exec(statement.sql, statement.params);
    if (!result.Ok()) {
        Fail(result);
        return false;
    }
    return true;
}

// Stops at the first failure, so m_writeError names the statement that caused it.
bool CPgDatabase::RunAll(const std::vector<Statement>& statements) {
    return std::all_of(statements.begin(), statements.end(),
                       [this](const Statement& statement) { return Run(statement); });
}

// Runs the statements as a unit, all or none. Inside a write transaction a savepoint guards them,
// so a failure leaves the earlier steps in place; outside one they get a transaction of their own.
// After a failure with m_failedForAll set nothing is undone here, and the caller has to roll the
// whole transaction back.
bool CPgDatabase::RunStep(const std::vector<Statement>& statements) {
    if (m_inTransaction) {
        // One round trip for the savepoint, the statements and the release.
        std::vector<Statement> step{{"SAVEPOINT step", {}}};
        step.insert(step.end(), statements.begin(), statements.end());
        step.push_back({"RELEASE SAVEPOINT step", {}});
        const std::vector<CPgResult> results = m_writer.ExecTogether(step);
        const auto failed = std::find_if(results.begin(), results.end(),
                                         [](const CPgResult& result) { return !result.Ok(); });
        if (failed == results.end()) {
            return true;
        }
        Fail(*failed);
        // Without its savepoint the transaction cannot go on.
        m_failedForAll = m_failedForAll || failed == results.begin();
        if (!m_failedForAll) {
            // Keeps the reason of the failure, not of the undoing.
            const std::string error = m_writeError;
            // Needed before anything else can run: after an error PostgreSQL refuses further
            // statements until the transaction or the savepoint is rolled back.
            Run({"ROLLBACK TO SAVEPOINT step", {}});
            m_writeError = error;
        }
        return false;
    }
    // ConnectWriter calls RunStep in turn, but with the connection up by then, so this goes only
    // one level deep.
    if (!m_writer.IsUp() && !ConnectWriter()) {
        return false;
    }
    if (!Run({"BEGIN", {}})) {
        return false;
    }
    if (RunAll(statements) && Run({"COMMIT", {}})) {
        return true;
    }
    const std::string error = m_writeError;
    m_writer.Exec("ROLLBACK");
    m_writeError = error;
    return false;
}

// Blocks up to the connect timeout, then prepares the connection in a fixed order: the commit
// table has to exist before ResolveUnsureCommit looks into it.
bool CPgDatabase::ConnectWriter() {
    std::string error;
    if (!m_writer.Connect(ConnectionParams(), &error)) {
        m_writeError = error;
        m_failedForAll = true;
        return false;
    }
    // A transaction does not survive its connection. Clearing this first also makes RunStep use a
    // transaction of its own for the table.
    m_inTransaction = false;
    return RunStep({{kPgCreateLockText, {}}, {kPgCreateCommitsText, {}}}) && ResolveUnsureCommit();
}

// Settles whether the batch whose COMMIT got no answer was stored. If so, its counts become
// m_storedHeads and the repeated appends skip them; if not, m_storedHeads stays as it was and the
// fixes are inserted again.
bool CPgDatabase::ResolveUnsureCommit() {
    if (!m_commitUnsure) {
        return true;
    }
    // m_batch is still the number of the unsure batch, as BeginWrite raises it only once it has a
    // connection.
    const CPgResult found = m_writer.Exec(kPgFindCommitText, {m_writerId, std::to_string(m_batch)});
    if (!found.Ok()) {
        Fail(found);
        // Closed so that the next write has to connect again and repeat the question; with the
        // connection left up, BeginWrite would go on without an answer.
        m_writer.Close();
        return false;
    }
    const bool committed = found.Rows() > 0;
    LogMessage("CPgDatabase: the answer to a commit was lost; the commit %s",
               committed ? "went through" : "did not go through");
    if (committed) {
        m_storedHeads = m_headsIfCommitted;
    }
    m_commitUnsure = false;
    m_headsIfCommitted.clear();
    return true;
}

// Joins the open transaction as one step if there is one, otherwise commits by itself.
bool CPgDatabase::CreateTables(const std::vector<std::string>& texts) {
    m_failedForAll = false;
    // Under the lock that keeps writers of several stations from making
    // the same table at once.
    std::vector<Statement> statements{{kPgCreateLockText, {}}};
    for (const std::string& text : texts) {
        statements.push_back({text, {}});
    }
    if (RunStep(statements)) {
        return true;
    }
    LogMessage("SQL Error: %s\n", m_writeError.c_str());
    return false;
}

bool CPgDatabase::CreateFixTable(const std::string& name) {
    if (name.empty()) {
        LogMessage("Error: NULL table name\n");
        return false;
    }
    if (!m_open) {
        LogMessage("Err: Conn not opened\n");
        return false;
    }
    // Table names become part of the SQL text, where they cannot be bound as parameters, so the
    // check must come before the texts are built.
    if (!IsSafeTableName(name)) {
        LogMessage("Error: invalid table name\n");
        return false;
    }
    return CreateTables({PgCreateFixTableText(name), PgCreateFixTimeIndexText(name)});
}

bool CPgDatabase::CreateSensorTable(uint32_t serial, std::string& name) {
    if (!m_open) {
        LogMessage("Err: Conn not opened\n");
        return false;
    }
    // Set before the table is made, so the caller has the name even when this returns false.
    name = SensorTableName(serial);
    return CreateTables({PgCreateSensorTableText(name)});
}

// Starts a batch, connecting if need be. Each batch gets a new number, which together with the
// writer id names it in fixstore_commits.
bool CPgDatabase::BeginWrite() {
    m_failedForAll = false;
    m_writeError.clear();
    if (!m_open) {
        m_writeError = "the store is not open";
        return false;
    }
    if (!m_writer.IsUp() && !ConnectWriter()) {
        return false;
    }
    if (!Run({"BEGIN", {}})) {
        // A connection the server dropped since the last pass (a restart) is
        // noticed only now: once more on a new one.
        if (m_writer.IsUp() || !ConnectWriter() || !Run({"BEGIN", {}})) {
            return false;
        }
    }
    m_inTransaction = true;
    ++m_batch;
    // The appends use up this copy. A rollback therefore loses nothing: the next batch starts
    // again from m_storedHeads.
    m_pendingHeads = m_storedHeads;
    m_appended.clear();
    return true;
}

// The caller repeats a failed batch's appends in the same order, with the same fixes first.
// *stored counts from the start of fixes and includes those an earlier commit already stored, so
// the caller can drop that many.
bool CPgDatabase::AppendFixes(const std::string& table, const xGpsFix_t* fixes, int count,
                              int* stored) {
    *stored = 0;
    m_failedForAll = false;
    if (!m_inTransaction || !IsSafeTableName(table) || count < 0 || fixes == nullptr) {
        m_writeError = "invalid table name or no transaction";
        return false;
    }
    int skip = 0;
    const auto heads = m_pendingHeads.find(table);
    if (heads != m_pendingHeads.end() && !heads->second.empty()) {
        // Example: 50 fixes were committed without an answer and the caller repeats them with 20
        // new ones. skip is 50, only the last 20 are sent and *stored becomes 70.
        skip = std::min(heads->second.front(), count);
        heads->second.pop_front();
    }
    if (skip < count) {
        // One array per column, so the insert has six parameters however many fixes there are.
        const std::array<std::string, 6> arrays = PgFixArrays(fixes + skip, count - skip);
        if (!RunStep({{PgInsertFixesText(table),
                       std::vector<CPgConnection::Param>(arrays.begin(), arrays.end())}})) {
            *stored = skip;
            if (skip > 0) {
                // The step was undone, but the skipped fixes are in the table since the earlier
                // commit, so they must still count if this commit's answer is lost too.
                m_appended[table].push_back(skip);
            }
            return false;
        }
    }
    *stored = count;
    if (count > 0) {
        // Counts the skipped fixes as well: if this commit is also lost but went through, the next
        // repeat has all 70 of the example to skip.
        m_appended[table].push_back(count);
    }
    return true;
}

// Making the table and inserting form one step, so the table appears with its first row and a
// failed insert takes a table made just now back with it.
bool CPgDatabase::InsertMakingTable(const std::string& createTable, const std::string& createIndex,
                                    const Statement& insert) {
    return RunStep({{kPgCreateLockText, {}}, {createTable, {}}, {createIndex, {}}, insert});
}

// The values stand in the order of the insert's parameters; the payload's bytes travel as
// hexadecimal text.
bool CPgDatabase::AppendRejectedPacket(const RejectedPacket& packet) {
    m_failedForAll = false;
    if (!m_inTransaction) {
        m_writeError = "no transaction";
        return false;
    }
    return InsertMakingTable(
        PgCreateRejectedTableText(), PgCreateRejectedOnceIndexText(),
        {PgInsertRejectedText(),
         {std::to_string(packet.serial), ArrivalTimeText(packet.arrivalUs),
          std::to_string(packet.type), packet.reason, PgHexText(packet.payload)}});
}

// All or nothing: *stored is either 0 or count. The alarm tables and their indexes are made in the
// same step as the insert.
bool CPgDatabase::AppendAlarms(const InputAlarm* alarms, int count, int* stored) {
    *stored = 0;
    m_failedForAll = false;
    if (!m_inTransaction || count < 0 || alarms == nullptr) {
        m_writeError = "no transaction";
        return false;
    }
    const std::array<std::string, 9> arrays = PgAlarmArrays(alarms, count);
    if (!RunStep({{kPgCreateLockText, {}},
                  {PgCreateAlarmTableText(), {}},
                  {PgCreateAlarmOnceIndexText(), {}},
                  {PgCreateAlarmSerialIndexText(), {}},
                  {PgCreateAlarmAckTableText(), {}},
                  {PgInsertAlarmsText(),
                   std::vector<CPgConnection::Param>(arrays.begin(), arrays.end())}})) {
        return false;
    }
    *stored = count;
    return true;
}

// False leaves the batch either surely not stored or unsure. Both ask the same of the caller, to
// repeat the appends in a new batch, where the heads sort out what is already there.
bool CPgDatabase::CommitWrite() {
    m_failedForAll = false;
    if (!m_inTransaction) {
        m_writeError = "no transaction";
        return false;
    }
    // Written in the same transaction as the data, so the row is there exactly when the batch was
    // committed.
    if (!Run({kPgRecordCommitText, {m_writerId, std::to_string(m_batch)}})) {
        RollbackWrite();
        return false;
    }
    const CPgResult result = m_writer.Exec("COMMIT");
    m_inTransaction = false;
    // The tag matters because PostgreSQL answers COMMIT in a failed transaction without an error
    // but with the tag ROLLBACK. That answer has no SQLSTATE, so it takes the unsure path below,
    // where the missing row shows that nothing was stored.
    if (result.Ok() && result.CommandTag() == "COMMIT") {
        m_storedHeads = m_pendingHeads;
        return true;
    }
    Fail(result);
    if (m_writer.IsUp() && !result.SqlState().empty()) {
        // The server answered: nothing of the transaction is stored.
        m_writer.Exec("ROLLBACK");
        return false;
    }
    // No answer: what the next connection finds in fixstore_commits decides.
    m_commitUnsure = true;
    // Kept apart from m_storedHeads, which stays valid for the case that the commit did not go
    // through.
    m_headsIfCommitted = m_pendingHeads;
    for (const auto& [table, counts] : m_appended) {
        std::deque<int>& heads = m_headsIfCommitted[table];
        // This batch's counts go before those not yet used. With heads 50 and 20 and only the
        // first append repeated, 20 is left over and 50 was appended, which gives 50, 20 again.
        heads.insert(heads.begin(), counts.begin(), counts.end());
    }
    m_failedForAll = true;
    // Forces the next write through ConnectWriter and so through the lookup.
    m_writer.Close();
    return false;
}

// Does nothing on the server without a transaction, so callers may use it after any failure, even
// one that already ended the batch. The stored heads are not touched.
void CPgDatabase::RollbackWrite() {
    if (m_inTransaction && m_writer.IsUp()) {
        m_writer.Exec("ROLLBACK");
    }
    m_inTransaction = false;
}

// A whole batch in one call. *stored is set only after the commit; after a false the caller
// repeats the same fixes first, as with AppendFixes.
bool CPgDatabase::InsertFixes(const std::string& table, const xGpsFix_t* fixes, int count,
                              int* stored) {
    if (stored != nullptr) {
        *stored = 0;
    }
    if (count <= 0 || fixes == nullptr) {
        return false;
    }
    if (!m_open) {
        LogMessage("Err: Conn not opened\n");
        return false;
    }
    if (table.empty()) {
        LogMessage("Error: NULL table name\n");
        return false;
    }
    if (!IsSafeTableName(table)) {
        LogMessage("Error: invalid table name\n");
        return false;
    }
    int inserted = 0;
    if (!BeginWrite() || !AppendFixes(table, fixes, count, &inserted) || !CommitWrite()) {
        LogMessage("SQL Error: %s\n", m_writeError.c_str());
        RollbackWrite();
        return false;
    }
    if (stored != nullptr) {
        *stored = inserted;
    }
    return true;
}

// The caller holds m_readMutex. A slow server costs a query at most m_readConnectWaitMs here, and
// an attempt still under way is carried on by the next query.
bool CPgDatabase::ConnectReader() {
    if (m_reader.IsUp()) {
        return true;
    }
    std::string error;
    if (!m_reader.ConnectWithin(ConnectionParams(), m_readConnectWaitMs, &error)) {
        LogMessage("Can't open database: %s\n", error.c_str());
        return false;
    }
    return true;
}

// Repeats only when the connection broke; an error the server answered with would come again. If
// reconnecting fails, the first result is returned. Needs m_readMutex held.
CPgResult CPgDatabase::Read(const std::string& sql,
                            const std::vector<CPgConnection::Param>& params) {
    CPgResult result = m_reader.Exec(sql, params);
    if (!result.Ok() && !m_reader.IsUp()) {
        // The server may have restarted since the last query: once more on a
        // new connection.
        m_reader.Close();
        if (ConnectReader()) {
            result = m_reader.Exec(sql, params);
        }
    }
    return result;
}

// Runs the statement text as given, without parameters. *rows and *count change only on success.
int CPgDatabase::QueryFixes(const std::string& statement, std::vector<GpsFixView>* rows,
                            int* count) {
    if (rows == nullptr) {
        return -1;
    }
    if (!m_open) {
        LogMessage("Err: DB connections is not opened\n");
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_readMutex);
    if (!ConnectReader()) {
        return -1;
    }
    const CPgResult result = Read(statement);
    if (!result.Ok()) {
        LogMessage("Query failed: %s", m_reader.LastError().c_str());
        // 0 stands for a statement the server refused, -1 for a lost connection.
        return m_reader.IsUp() ? 0 : -1;
    }
    std::vector<GpsFixView> found;
    found.reserve(static_cast<size_t>(result.Rows()));
    for (int row = 0; row < result.Rows(); ++row) {
        GpsFixView view = RowView(result, row);
        LogMessage("%s, Time: %s, Lat: %f, Lon: %f, Alt: %f", result.Text(row, 0).c_str(),
                   view.timeText.c_str(), view.latitude, view.longitude, view.altitude);
        found.push_back(std::move(view));
    }
    // Taken before the rows are moved out.
    const int n = static_cast<int>(found.size());
    LogMessage("%d records returned", n);
    *rows = std::move(found);
    if (count != nullptr) {
        *count = n;
    }
    return n;
}

// Reads one page: pass the last row of the previous page as after, or null for the first. A
// negative maxRows is sent as 0.
int CPgDatabase::QueryFixRange(uint32_t serial, const FixTimeRange& range, const GpsFixView* after,
                               int maxRows, std::vector<GpsFixView>* rows) {
    const FixPageStart start = RangePageStart(range, after);
    return ReadInto(FixTableName(serial), PgFixRangePageText(FixTableName(serial)),
                    {start.time, std::to_string(start.id), RangeBoundText(range.to),
                     std::to_string(std::max(maxRows, 0))},
                    RowView, rows);
}

int CPgDatabase::QueryNewestFixes(uint32_t serial, int maxRows, std::vector<GpsFixView>* rows) {
    const std::string table = FixTableName(serial);
    return ReadInto(table, TrackQueryText(table, maxRows), {}, RowView, rows);
}

// Returns the number of rows, 0 also for a missing table, and -1 on failure. take runs with
// m_readMutex held, so it must not start another query on this store: the mutex is not recursive
// and the thread would wait for itself.
int CPgDatabase::ReadEach(const std::string& what, const std::string& sql,
                          const std::vector<CPgConnection::Param>& params,
                          const std::function<void(const CPgResult& result, int row)>& take) {
    std::lock_guard<std::mutex> lock(m_readMutex);
    if (!ConnectReader()) {
        return -1;
    }
    const CPgResult result = Read(sql, params);
    if (!result.Ok()) {
        // 42P01: no such table (a terminal without fixes, no alarm yet).
        if (result.SqlState() == "42P01") {
            return 0;
        }
        LogMessage("Query of %s failed: %s", what.c_str(), m_reader.LastError().c_str());
        return -1;
    }
    for (int row = 0; row < result.Rows(); ++row) {
        take(result, row);
    }
    return result.Rows();
}

// The serials come in ascending order. An empty list also stands for a closed store, no connection
// or a failed query, whose result has no rows.
std::vector<uint32_t> CPgDatabase::ListFixTableSerials() {
    std::vector<uint32_t> serials;
    if (!m_open) {
        return serials;
    }
    std::lock_guard<std::mutex> lock(m_readMutex);
    if (!ConnectReader()) {
        return serials;
    }
    const CPgResult result = Read("SELECT tablename FROM pg_tables WHERE schemaname = "
                                  "current_schema() AND tablename LIKE 'gpsfix%'");
    for (int row = 0; row < result.Rows(); ++row) {
        // The LIKE pattern checks only the beginning of the name, so tables whose names yield no
        // serial are dropped here.
        if (const std::optional<uint32_t> serial = FixTableSerial(result.Text(row, 0))) {
            serials.push_back(*serial);
        }
    }
    std::sort(serials.begin(), serials.end());
    return serials;
}
