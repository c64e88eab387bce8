#pragma once
// The records' table in any database an ODBC driver reaches: the system's
// odbc32.dll on Windows, unixODBC on Linux.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "record_store.h"
#include "record_table.h"

class OdbcStore final : public RecordStore {
public:
    // connection: an ODBC connection string ("DSN=line1", "Driver={...};Server=...").
    explicit OdbcStore(std::string connection);
    ~OdbcStore() override;

    Status Connect() override;
    Status Insert(const UpdateRecord& record) override;
    void Disconnect() override;

    // Every stored record that started in [since, until) (either may be left
    // open), oldest first, handed over one at a time so memory stays flat. A
    // row that is no record this release knows (an outcome from a later one,
    // a time the clock cannot hold) goes to passOver, with its number in the
    // answer and why; without passOver it ends the reading.
    using Time = std::chrono::system_clock::time_point;
    using PassOver = std::function<void(std::uint64_t row, const std::string& reason)>;
    Status Read(std::optional<Time> since, std::optional<Time> until, const std::function<void(UpdateRecord&&)>& take,
                const PassOver& passOver = {});

private:
    struct Handles;
    Status EnsureTable();
    // Whether a record of this id is stored: what a broken constraint meant.
    Result<bool> Has(const std::string& id);
    std::string m_connection;
    std::unique_ptr<Handles> m_handles;
};
