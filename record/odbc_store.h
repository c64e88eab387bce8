#pragma once
// The records' table in any database an ODBC driver reaches: the system's
// odbc32.dll on Windows, unixODBC on Linux.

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
    bool successOnly = false;
    bool unknownOnly = false;  // only the rows that are no record (KnownRecordRow's other side)
    // Only each unit's latest device attempt (LatestAttemptOfEachUnit).
    bool latestAttemptOfEachUnit = false;
    std::chrono::seconds answerWithin = std::chrono::seconds(10);
};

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

class OdbcStore final : public RecordStore {
public:
    // connection: an ODBC connection string ("DSN=line1", "Driver={...};Server=...").
    explicit OdbcStore(std::string connection);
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
    Status Select(const SqlStatement& statement, const std::function<void(const SqlRow&)>& take);
    // The database's product as its driver names it ("PostgreSQL").
    Result<std::string> DatabaseName();

private:
    struct Handles;
    Status EnsureTable();
    Status EnsureUnitColumn();
    // Whether a record of this id is stored: what a broken constraint meant.
    Result<bool> Has(const std::string& id);
    std::string m_connection;
    std::unique_ptr<Handles> m_handles;
};
