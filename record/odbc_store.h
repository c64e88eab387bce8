#pragma once
// The records' table in any database an ODBC driver reaches: the system's
// odbc32.dll on Windows, unixODBC on Linux.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "record_store.h"
#include "record_table.h"

// Which records OdbcStore::Read hands over; what is left open matches all.
struct RecordQuery {
    using Time = std::chrono::system_clock::time_point;
    std::optional<Time> since, until;  // started in [since, until)
    std::optional<std::string> unit;
    std::optional<std::string> sha256;
    std::optional<std::string> release;  // the release's name exactly
    bool successOnly = false;
    bool unknownOnly = false;  // only the rows that are no record (KnownRecordRow's other side)
    // Only each unit's latest device attempt (LatestAttemptOfEachUnit).
    bool latestAttemptOfEachUnit = false;
    std::chrono::seconds answerWithin = std::chrono::seconds(10);
};

// OdbcStore::Run's and Query's code for a table the database does not have.
constexpr int kNoSuchTable = 3;

// A statement of the caller's and the values of its ?s, bound, never spliced in.
struct SqlStatement {
    using Value = std::variant<std::string, std::chrono::system_clock::time_point>;
    std::string sql;
    std::vector<Value> values;
    // How long the server may take to answer: a line's refresh waits little,
    // a report over years of records may wait long.
    std::chrono::seconds answerWithin = std::chrono::seconds(10);
};

// One row of a Select's answer, read cell by cell (columns from 1). A cell
// that cannot be read reads as NULL and leaves its reason in Failure.
class SqlRow {
public:
    explicit SqlRow(void* statement) : m_statement(statement) {}
    std::optional<std::string> Text(int column) const;
    long long Integer(int column) const;  // 0 for NULL
    // NULL, or a time outside the clock's range (which Failure names).
    std::optional<std::chrono::system_clock::time_point> Time(int column) const;
    const std::optional<std::string>& Failure() const { return m_failure; }
    // A row whose cells read but say nothing the caller can take.
    void Fail(std::string reason) const {
        if (!m_failure) m_failure = std::move(reason);
    }

private:
    void* m_statement;
    mutable std::optional<std::string> m_failure;
};

// The rows Read takes for records, as SQL: a known outcome, times the clock
// holds, a duration in range, no NULL where the table says NOT NULL.
// Aggregates over this count what Read would hand over.
std::string KnownRecordRow();

// What a connection may do to the table. A station's makes it when missing
// and adds a column it lacks where it may; a reader's never changes it: a
// column added since the table was made reads as NULL where it is missing,
// and a missing table holds no rows.
enum class TableUse { Deliver, Read };

class OdbcStore final : public RecordStore {
public:
    // connection: an ODBC connection string ("DSN=line1", "Driver={...};Server=...").
    explicit OdbcStore(std::string connection, TableUse use = TableUse::Deliver);
    ~OdbcStore() override;

    Status Connect() override;
    Status Insert(const UpdateRecord& record) override;
    void Disconnect() override;

    // Every stored record the query matches, oldest first, handed over one
    // at a time so memory stays flat. A row that is no record this release
    // knows (an outcome from a later one, a time the clock cannot hold) goes
    // to passOver, with its number in the answer and why; without passOver it
    // ends the reading.
    using PassOver = std::function<void(std::uint64_t row, const std::string& reason)>;
    Status Read(const RecordQuery& query, const std::function<void(UpdateRecord&&)>& take,
                const PassOver& passOver = {});

    // The caller's own query, its rows handed to take one at a time: for
    // figures the database counts itself. A row take cannot read ends it.
    // The query names the table as this release knows it (PostgreSQL's WITH
    // stands in for a table without the unit column); with no table nothing
    // is asked.
    Status Select(const SqlStatement& statement, const std::function<void(const SqlRow&)>& take);
    // The database's product as its driver names it ("PostgreSQL").
    Result<std::string> DatabaseName();
    // Whether a station may deliver here, told before a shift rather than
    // after its first device: `probe` inserted and read back inside a
    // transaction rolled back, so the table keeps none of it. Connect first.
    Status CheckRoundTrip(const UpdateRecord& probe);

    // The database user this connection is, as the driver names it.
    Result<std::string> UserName();

    // A statement on another table of the line's (no records' table stands
    // in for it): Run's rows changed, or Query's rows handed to take. A
    // missing table fails with kNoSuchTable.
    Result<long long> Run(const SqlStatement& statement);
    Status Query(const SqlStatement& statement, const std::function<void(const SqlRow&)>& take);

private:
    struct Handles;
    // What the connection found: made by an earlier release, the table lacks
    // the columns added since (m_has) until its owner adds them.
    enum class Table { Missing, Present };
    bool Whole() const;
    Status LookAtTable();
    // A table a station made since, found by a reader that had found none.
    Status LookIfMissing() { return m_table == Table::Missing ? LookAtTable() : Status(Done{}); }
    Status EnsureTable();
    Status EnsureAddedColumns();
    // --once asks a unit's rows through an index on the unit: made in place
    // where the table lacks one and the station may; without it the table
    // still answers, only slower.
    void EnsureUnitIndex();
    bool HasUnitIndex();
    Status PrepareInsert();
    // A record's unit, release or signer waits for its column, looked for
    // again each time.
    Status MakeRoomFor(const UpdateRecord& record);
    // The table as this release reads it, for FROM; a caller's query over it.
    std::string KnownTable() const;
    // Whether any row may match: none where the table is missing, or has no
    // unit column and the query asks for units' latest attempts.
    bool MayMatch(const RecordQuery& query) const;
    std::string AsKnown(const std::string& sql) const;
    Status Ask(const std::string& sql, const SqlStatement& statement, const std::function<void(const SqlRow&)>& take,
               long long* changed);
    Result<std::string> Info(unsigned short type);
    // Whether a record of this id is stored: what a broken constraint meant.
    Result<bool> Has(const std::string& id);
    std::string m_connection;
    TableUse m_use;
    Table m_table = Table::Present;
    std::array<bool, kAddedColumnCount> m_has{};
    std::array<std::string, kAddedColumnCount> m_refused;  // why each column could not be added
    std::unique_ptr<Handles> m_handles;
};
