// What a connection finds of the table, and what a station may make of it.

#include <array>
#include <string_view>

#include "odbc_handles.h"
#include "record_table.h"

namespace {

std::string AsciiLower(std::u16string_view name) {
    std::string lower;
    for (const char16_t c : name) lower += static_cast<char>(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c & 0x7F);
    return lower;
}

// The unit column's type, as its definition gives it.
std::string UnitType() {
    const std::string_view definition = kUnitColumnDefinition;
    return std::string(definition.substr(definition.find(' ') + 1));
}

// The table made before units were recorded, read as one whose units are all NULL.
std::string WithNullUnits() {
    return std::string("(SELECT ") + kFirstColumns + ", CAST(NULL AS " + UnitType() + ") AS unit FROM " + kRecordTable +
           ")";
}

}  // namespace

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
        m_table = Table::WithoutUnit;
        for (SQLUSMALLINT column = 1; column <= static_cast<SQLUSMALLINT>(std::max<SQLSMALLINT>(count, 0)); ++column) {
            std::array<SQLWCHAR, 64> name{};
            SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            if (!SQL_SUCCEEDED(SQLDescribeColW(*statement, column, name.data(), static_cast<SQLSMALLINT>(name.size()),
                                               &length, &type, &size, &digits, &nullable)))
                continue;
            const auto units =
                std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)), name.size() - 1);
            if (AsciiLower({reinterpret_cast<const char16_t*>(name.data()), units}) == "unit") m_table = Table::Whole;
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, *statement);
    return result;
}

// Made when missing. Two stations may both find it missing: the one whose
// CREATE fails finds the other's table on looking again.
Status OdbcStore::EnsureTable() {
    Status looked = LookAtTable();
    if (looked && m_table != Table::Missing) return m_table == Table::Whole ? Done{} : EnsureUnitColumn();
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
    // Made by a station of the release before, after this one found no table.
    return m_table == Table::Whole ? Done{} : EnsureUnitColumn();
}

// A table made before units were recorded gets the column, so that a line
// upgrades station by station and keeps every row; two stations adding it at
// once both find it there. A station that may not add it delivers what the
// table can hold, and the records that name a unit wait for its owner.
Status OdbcStore::EnsureUnitColumn() {
    const Status added = m_handles->Run(AddUnitColumnStatement());
    if (const Status looked = LookAtTable(); !looked) return looked;
    if (m_table != Table::Whole) {
        m_unitRefused = added ? "it is not there after ALTER TABLE" : added.Reason();
        return Done{};
    }
    (void)m_handles->Run(std::string("CREATE INDEX ") + kRecordTable + "_unit ON " + kRecordTable + " (unit)");
    return Done{};
}

// The insert of every column the table has.
Status OdbcStore::PrepareInsert() {
    if (m_handles->insert != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, m_handles->insert);
    m_handles->insert = SQL_NULL_HSTMT;
    const auto insert = m_handles->Statement();
    if (!insert) return Failed(insert.Reason());
    m_handles->insert = *insert;
    const bool unit = m_table == Table::Whole;
    std::string sql =
        std::string("INSERT INTO ") + kRecordTable + " (" + (unit ? kColumns : kFirstColumns) + ") VALUES (?";
    for (int column = 1; column < (unit ? 17 : 16); ++column) sql += ", ?";
    std::u16string text = Wide(sql + ")");
    if (!SQL_SUCCEEDED(SQLPrepareW(m_handles->insert, WideArgument(text), SQL_NTS)))
        return Failed(Diagnosis(SQL_HANDLE_STMT, m_handles->insert));
    return Done{};
}

// Looked for again at each such record, so that the owner's ALTER TABLE is
// taken without a new connection; the reason stays the same while it waits.
Status OdbcStore::MakeRoomFor(const UpdateRecord& record) {
    if (!record.unit || m_table == Table::Whole) return Done{};
    Status room = LookAtTable();
    if (room && m_table == Table::Whole) room = PrepareInsert();
    if (room && m_table == Table::Missing) room = Failed(std::string("the table ") + kRecordTable + " is gone");
    if (!room) {
        Disconnect();
        return room;
    }
    if (m_table == Table::Whole) return Done{};
    return Status::Failure(
        std::string("the table ") + kRecordTable + " has no unit column and this user may not add it (" +
            m_unitRefused + "); records that name a unit wait until the table's owner runs " + AddUnitColumnStatement(),
        kRecordWaitsForColumn);
}

bool OdbcStore::MayMatch(const RecordQuery& query) const {
    return m_table == Table::Whole || (m_table == Table::WithoutUnit && !query.latestAttemptOfEachUnit);
}

std::string OdbcStore::KnownTable() const {
    return m_table == Table::WithoutUnit ? WithNullUnits() + " " + kRecordTable : std::string(kRecordTable);
}

std::string OdbcStore::AsKnown(const std::string& sql) const {
    // Not WITH RECURSIVE: the name inside is the table's own.
    return m_table == Table::WithoutUnit ? std::string("WITH ") + kRecordTable + " AS " + WithNullUnits() + " " + sql
                                         : sql;
}
