// What a connection finds of the table, and what a station may make of it.

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "odbc_handles.h"
#include "record_table.h"

namespace {

std::string AsciiLower(std::u16string_view name) {
    std::string lower;
    for (const char16_t c : name) lower += static_cast<char>(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c & 0x7F);
    return lower;
}

// A column's type, as its definition gives it.
std::string TypeOf(const AddedColumn& column) {
    const std::string_view definition = column.definition;
    return std::string(definition.substr(definition.find(' ') + 1));
}

// What a record names for each added column, in their order.
std::array<bool, kAddedColumnCount> Named(const UpdateRecord& record) {
    return {record.unit.has_value(), record.release.has_value(), record.signer.has_value()};
}

}  // namespace

bool OdbcStore::Whole() const {
    return m_table == Table::Present && std::all_of(m_has.begin(), m_has.end(), [](bool has) { return has; });
}

// Its columns as a query for none of its rows names them: the same in every
// database, and nothing changed.
Status OdbcStore::LookAtTable() {
    const auto statement = m_handles->Statement();
    if (!statement) return Failed(statement.Reason());
    std::u16string sql = Wide(std::string("SELECT * FROM ") + kRecordTable + " WHERE 1 = 0");
    Status result = Done{};
    if (!SQL_SUCCEEDED(SQLExecDirectW(*statement, WideArgument(sql), SQL_NTS))) {
        std::string state;
        const std::string reason = Diagnosis(SQL_HANDLE_STMT, *statement, &state);
        // No such table, as PostgreSQL says it and as ODBC does.
        if (state == "42P01" || state == "42S02") {
            m_table = Table::Missing;
        } else {
            result = Failed(reason);
        }
    } else {
        SQLSMALLINT count = 0;
        SQLNumResultCols(*statement, &count);
        m_table = Table::Present;
        m_has.fill(false);
        for (SQLUSMALLINT column = 1; column <= static_cast<SQLUSMALLINT>(std::max<SQLSMALLINT>(count, 0)); ++column) {
            std::array<SQLWCHAR, 64> name{};
            SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            if (!SQL_SUCCEEDED(SQLDescribeColW(*statement, column, name.data(), static_cast<SQLSMALLINT>(name.size()),
                                               &length, &type, &size, &digits, &nullable)))
                continue;
            const auto units =
                std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)), name.size() - 1);
            const std::string lower = AsciiLower({reinterpret_cast<const char16_t*>(name.data()), units});
            for (std::size_t i = 0; i < kAddedColumnCount; ++i) {
                if (lower == kAddedColumns[i].name) m_has[i] = true;
            }
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, *statement);
    return result;
}

// Made when missing. Two stations may both find it missing: the one whose
// CREATE fails finds the other's table on looking again.
Status OdbcStore::EnsureTable() {
    Status looked = LookAtTable();
    if (looked && m_table != Table::Missing && m_has[0]) EnsureUnitIndex();
    if (looked && m_table != Table::Missing) return Whole() ? Done{} : EnsureAddedColumns();
    const Status created = m_handles->Run(RecordTableDefinition());
    if (created) {
        // Reports ask by time and station; a second station's CREATE INDEX may fail harmlessly.
        (void)m_handles->Run(std::string("CREATE INDEX ") + kRecordTable + "_started_station ON " + kRecordTable +
                             " (started_at, station)");
        (void)m_handles->Run(std::string("CREATE INDEX ") + kRecordTable + "_unit ON " + kRecordTable + " (unit)");
    }
    looked = LookAtTable();
    if (!created && (!looked || m_table == Table::Missing)) return Failed("cannot make the table: " + created.Reason());
    if (!looked) return looked;
    if (m_table == Table::Missing) return Failed("cannot make the table: it is not there after CREATE TABLE");
    // Made by a station of a release before, after this one found no table.
    return Whole() ? Done{} : EnsureAddedColumns();
}

// A table made by an earlier release gets the columns added since, so that a
// line upgrades station by station and keeps every row; two stations adding
// one at once both find it there. A station that may not add them delivers
// what the table can hold, and the records that name a value without its
// column wait for the table's owner.
Status OdbcStore::EnsureAddedColumns() {
    for (std::size_t i = 0; i < kAddedColumnCount; ++i) {
        if (m_has[i]) continue;
        const Status added = m_handles->Run(AddColumnStatement(kAddedColumns[i]));
        m_refused[i] = added ? "it is not there after ALTER TABLE" : added.Reason();
        if (added && i == 0)
            (void)m_handles->Run(std::string("CREATE INDEX ") + kRecordTable + "_unit ON " + kRecordTable + " (unit)");
    }
    return LookAtTable();
}

void OdbcStore::EnsureUnitIndex() {
    if (HasUnitIndex()) return;
    (void)m_handles->Run(std::string("CREATE INDEX ") + kRecordTable + "_unit ON " + kRecordTable + " (unit)");
}

// Any index whose first column is the unit, as the driver's catalogue lists
// them; a driver that cannot say is taken at its word that one is there.
bool OdbcStore::HasUnitIndex() {
    const auto statement = m_handles->Statement();
    if (!statement) return true;
    std::u16string table = Wide(kRecordTable);
    bool found = false;
    if (!SQL_SUCCEEDED(SQLStatisticsW(*statement, nullptr, 0, nullptr, 0, WideArgument(table), SQL_NTS, SQL_INDEX_ALL,
                                      SQL_QUICK))) {
        found = true;
    } else {
        while (!found && SQL_SUCCEEDED(SQLFetch(*statement))) {
            SQLSMALLINT position = 0;
            SQLLEN positionSize = 0, nameSize = 0;
            std::array<SQLWCHAR, 64> name{};
            if (!SQL_SUCCEEDED(SQLGetData(*statement, 8, SQL_C_SSHORT, &position, 0, &positionSize)) ||
                positionSize == SQL_NULL_DATA || position != 1)
                continue;
            if (!SQL_SUCCEEDED(SQLGetData(*statement, 9, SQL_C_WCHAR, name.data(),
                                          static_cast<SQLLEN>(name.size() * sizeof(SQLWCHAR)), &nameSize)) ||
                nameSize == SQL_NULL_DATA)
                continue;
            const auto units = std::min<std::size_t>(
                static_cast<std::size_t>(std::max<SQLLEN>(nameSize, 0)) / sizeof(SQLWCHAR), name.size() - 1);
            found = AsciiLower({reinterpret_cast<const char16_t*>(name.data()), units}) == "unit";
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, *statement);
    return found;
}

// The insert of every column the table has.
Status OdbcStore::PrepareInsert() {
    if (m_handles->insert != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, m_handles->insert);
    m_handles->insert = SQL_NULL_HSTMT;
    const auto insert = m_handles->Statement();
    if (!insert) return Failed(insert.Reason());
    m_handles->insert = *insert;
    std::string sql = std::string("INSERT INTO ") + kRecordTable + " (" + kFirstColumns;
    int columns = 16;
    for (std::size_t i = 0; i < kAddedColumnCount; ++i) {
        if (!m_has[i]) continue;
        sql += ", ";
        sql += kAddedColumns[i].name;
        ++columns;
    }
    sql += ") VALUES (?";
    for (int column = 1; column < columns; ++column) sql += ", ?";
    std::u16string text = Wide(sql + ")");
    if (!SQL_SUCCEEDED(SQLPrepareW(m_handles->insert, WideArgument(text), SQL_NTS)))
        return Failed(Diagnosis(SQL_HANDLE_STMT, m_handles->insert));
    return Done{};
}

// Looked for again at each such record, so that the owner's ALTER TABLE is
// taken without a new connection; the reason stays the same while it waits.
Status OdbcStore::MakeRoomFor(const UpdateRecord& record) {
    const auto named = Named(record);
    const auto lacking = [&] {
        std::vector<std::size_t> missing;
        for (std::size_t i = 0; i < kAddedColumnCount; ++i) {
            if (named[i] && !m_has[i]) missing.push_back(i);
        }
        return missing;
    };
    if (lacking().empty()) return Done{};
    const auto had = m_has;
    Status room = LookAtTable();
    if (room && m_table == Table::Missing) room = Failed(std::string("the table ") + kRecordTable + " is gone");
    if (room && m_has != had) room = PrepareInsert();
    if (!room) {
        Disconnect();
        return room;
    }
    const auto missing = lacking();
    if (missing.empty()) return Done{};
    static constexpr const char* kWhat[] = {"a unit", "a release", "a signer"};
    std::string columns, whats, statements;
    for (const std::size_t i : missing) {
        const bool first = i == missing.front();
        columns += (first ? "" : " and ") + std::string(kAddedColumns[i].name);
        whats += (first ? "" : " or ") + std::string(kWhat[i]);
        statements += (first ? "" : "; ") + AddColumnStatement(kAddedColumns[i]);
    }
    const bool one = missing.size() == 1;
    return Status::Failure(std::string("the table ") + kRecordTable + " has no " + columns +
                               (one ? " column and this user may not add it ("
                                    : " columns and this user may not add "
                                      "them (") +
                               m_refused[missing.front()] + "); records that name " + whats +
                               " wait until the table's owner runs " + statements,
                           kRecordWaitsForColumn);
}

bool OdbcStore::MayMatch(const RecordQuery& query) const {
    if (m_table == Table::Missing) return false;
    if (query.latestAttemptOfEachUnit && !m_has[0]) return false;
    return !(query.release && !m_has[1]);
}

namespace {

// The table made by an earlier release, read as one whose added columns hold NULL.
std::string WithNulls(const std::array<bool, kAddedColumnCount>& has) {
    std::string sql = std::string("(SELECT ") + kFirstColumns;
    for (std::size_t i = 0; i < kAddedColumnCount; ++i) {
        sql += ", ";
        sql += has[i] ? std::string(kAddedColumns[i].name)
                      : "CAST(NULL AS " + TypeOf(kAddedColumns[i]) + ") AS " + kAddedColumns[i].name;
    }
    return sql + " FROM " + kRecordTable + ")";
}

}  // namespace

std::string OdbcStore::KnownTable() const {
    return Whole() ? std::string(kRecordTable) : WithNulls(m_has) + " " + kRecordTable;
}

std::string OdbcStore::AsKnown(const std::string& sql) const {
    // Not WITH RECURSIVE: the name inside is the table's own.
    return Whole() ? sql : std::string("WITH ") + kRecordTable + " AS " + WithNulls(m_has) + " " + sql;
}
