#pragma once
// The records' table in any database an ODBC driver reaches: the system's
// odbc32.dll on Windows, unixODBC on Linux.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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
};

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

private:
    struct Handles;
    Status EnsureTable();
    Status EnsureUnitColumn();
    // Whether a record of this id is stored: what a broken constraint meant.
    Result<bool> Has(const std::string& id);
    std::string m_connection;
    std::unique_ptr<Handles> m_handles;
};
