#include "odbc_store.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <variant>

#include "json_text.h"
#include "odbc_handles.h"
#include "record_table.h"
#include "text.h"

namespace {

// Long enough for a port name, a title or a program's version; the errors get kErrorsColumn.
constexpr SQLULEN kTextColumn = 255;
// How long the driver may take to connect.
constexpr SQLULEN kLoginSeconds = 5;

// The parameters of one insert, alive until it has run.
class Parameters {
public:
    explicit Parameters(SQLHSTMT statement) : m_statement(statement) {}
    SQLRETURN Text(const std::string& value, SQLULEN column, bool null = false) {
        auto& text = m_texts.emplace_back(Cut(Wide(value), column));
        auto& size = m_sizes.emplace_back(null ? SQL_NULL_DATA : static_cast<SQLLEN>(text.size() * sizeof(SQLWCHAR)));
        return SQLBindParameter(m_statement, Next(), SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, column, 0,
                                WideArgument(text), static_cast<SQLLEN>(text.size() * sizeof(SQLWCHAR)), &size);
    }
    SQLRETURN Integer(int value) {
        auto& number = m_integers.emplace_back(value);
        return SQLBindParameter(m_statement, Next(), SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &number, 0,
                                nullptr);
    }
    SQLRETURN Real(double value) {
        auto& number = m_reals.emplace_back(value);
        return SQLBindParameter(m_statement, Next(), SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &number, 0,
                                nullptr);
    }
    SQLRETURN Time(std::chrono::system_clock::time_point when) {
        auto& stamp = m_stamps.emplace_back(Timestamp(when));
        return SQLBindParameter(m_statement, Next(), SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3,
                                &stamp, 0, nullptr);
    }

private:
    SQLUSMALLINT Next() { return ++m_count; }
    SQLHSTMT m_statement;
    SQLUSMALLINT m_count = 0;
    // Lists, so that what is bound never moves.
    std::list<std::u16string> m_texts;
    std::list<SQLLEN> m_sizes;
    std::list<SQLINTEGER> m_integers;
    std::list<double> m_reals;
    std::list<SQL_TIMESTAMP_STRUCT> m_stamps;
};

// A day as SQL writes a date: "2262-04-11".
std::string SqlDay(std::chrono::sys_days day) {
    const std::chrono::year_month_day date{day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

}  // namespace

std::string KnownRecordRow() {
    // The days ParseIsoUtc takes, which TimeOf reads a row's times by.
    using Time = std::chrono::system_clock::time_point;
    const std::string first = SqlDay(std::chrono::ceil<std::chrono::days>(Time::min()) + std::chrono::days(1));
    const std::string after = SqlDay(std::chrono::floor<std::chrono::days>(Time::max()));
    std::string sql = "outcome IN (";
    for (const UpdateOutcome outcome : kEndedOutcomes) {
        if (outcome != kEndedOutcomes[0]) sql += ", ";
        sql += '\'';
        sql += OutcomeName(outcome);
        sql += '\'';
    }
    sql += ")";
    for (const std::string column : {"started_at", "ended_at"}) {
        sql += " AND " + column;
        sql += " >= TIMESTAMP '" + first;
        sql += " 00:00:00' AND " + column;
        sql += " < TIMESTAMP '" + after;
        sql += " 00:00:00'";
    }
    char longest[32];
    std::snprintf(longest, sizeof longest, "%.0f", kLongestDurationSeconds);
    sql += " AND duration_s >= 0 AND duration_s <= ";
    sql += longest;
    // A table made by hand may hold NULL where ours says NOT NULL: such a row
    // is no record. This makes the test false for it, never NULL, which would
    // leave the row on neither side of NOT (...).
    for (const char* column : {"id", "station", "program", "port", "image", "blocks", "sha256", "outcome", "exit_code",
                               "blocks_accepted", "resends", "errors", "started_at", "ended_at", "duration_s"}) {
        sql += " AND ";
        sql += column;
        sql += " IS NOT NULL";
    }
    return sql;
}

std::optional<std::string> SqlRow::Text(int column) const {
    auto text = NullableText(m_statement, static_cast<SQLUSMALLINT>(column));
    if (text) return *text;
    m_failure = text.Reason();
    return std::nullopt;
}

long long SqlRow::Integer(int column) const {
    SQLBIGINT value = 0;
    SQLLEN size = 0;
    if (SQL_SUCCEEDED(
            SQLGetData(m_statement, static_cast<SQLUSMALLINT>(column), SQL_C_SBIGINT, &value, sizeof value, &size)))
        return size == SQL_NULL_DATA ? 0 : static_cast<long long>(value);
    m_failure = Diagnosis(SQL_HANDLE_STMT, m_statement);
    return 0;
}

std::optional<std::chrono::system_clock::time_point> SqlRow::Time(int column) const {
    SQL_TIMESTAMP_STRUCT stamp{};
    SQLLEN size = 0;
    if (!SQL_SUCCEEDED(SQLGetData(m_statement, static_cast<SQLUSMALLINT>(column), SQL_C_TYPE_TIMESTAMP, &stamp,
                                  sizeof stamp, &size))) {
        m_failure = Diagnosis(SQL_HANDLE_STMT, m_statement);
        return std::nullopt;
    }
    if (size == SQL_NULL_DATA) return std::nullopt;
    auto when = TimeOf(stamp);
    if (when) return *when;
    m_failure = when.Reason();
    return std::nullopt;
}

OdbcStore::OdbcStore(std::string connection, TableUse use) : m_connection(std::move(connection)), m_use(use) {}
OdbcStore::~OdbcStore() = default;

void OdbcStore::Disconnect() { m_handles.reset(); }

Status OdbcStore::Connect() {
    Disconnect();
    auto handles = std::make_unique<Handles>();
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handles->environment)))
        return Failed("cannot start ODBC");
    SQLSetEnvAttr(handles->environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, handles->environment, &handles->connection)))
        return Failed(Diagnosis(SQL_HANDLE_ENV, handles->environment));
    SQLSetConnectAttr(handles->connection, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(kLoginSeconds), 0);
    SQLSetConnectAttr(handles->connection, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(kStatementSeconds),
                      0);
    std::u16string connection = Wide(m_connection);
    // Never a dialog: the station has nobody to answer one.
    const SQLRETURN connected =
        SQLDriverConnectW(handles->connection, nullptr, WideArgument(connection),
                          static_cast<SQLSMALLINT>(connection.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(connected)) return Failed(Diagnosis(SQL_HANDLE_DBC, handles->connection));
    m_handles = std::move(handles);
    // A reader looks at what is there; a station makes what it writes, where it may.
    Status ready = m_use == TableUse::Read ? LookAtTable() : EnsureTable();
    if (ready && m_use == TableUse::Deliver) ready = PrepareInsert();
    if (!ready) Disconnect();
    return ready;
}

Status OdbcStore::Insert(const UpdateRecord& r) {
    if (!m_handles || m_handles->insert == SQL_NULL_HSTMT) return Failed("not connected");
    if (const Status room = MakeRoomFor(r); !room) return room;
    const SQLHSTMT statement = m_handles->insert;
    Parameters bound(statement);
    const SQLRETURN all[] = {
        bound.Text(r.id, 36),
        bound.Text(r.station, kTextColumn),
        bound.Text(r.program, kTextColumn),
        bound.Text(r.port, kTextColumn),
        bound.Text(r.adapterSerial, kTextColumn, r.adapterSerial.empty()),
        bound.Text(r.imageTitle, kTextColumn),
        bound.Integer(r.blocks),
        bound.Text(r.sha256, 64),
        bound.Text(OutcomeName(r.outcome), 32),
        bound.Integer(r.exitCode),
        bound.Integer(r.blocksAccepted),
        bound.Integer(r.resends),
        bound.Text(ErrorsColumn(r.errors), kErrorsColumn),
        bound.Time(r.start),
        bound.Time(r.end),
        bound.Real(r.durationSeconds),
        m_has[0] ? bound.Text(r.unit.value_or(std::string()), kRecordUnitLimit, !r.unit) : SQLRETURN{SQL_SUCCESS},
        m_has[1] ? bound.Text(r.release.value_or(std::string()), kRecordReleaseLimit, !r.release)
                 : SQLRETURN{SQL_SUCCESS},
        m_has[2] ? bound.Text(r.signer.value_or(std::string()), kRecordSignerLimit, !r.signer)
                 : SQLRETURN{SQL_SUCCESS}};
    for (const SQLRETURN each : all) {
        if (!SQL_SUCCEEDED(each)) return Failed(Diagnosis(SQL_HANDLE_STMT, statement));
    }
    const SQLRETURN ran = SQLExecute(statement);
    std::string state;
    const std::string reason = SQL_SUCCEEDED(ran) ? std::string() : Diagnosis(SQL_HANDLE_STMT, statement, &state);
    SQLFreeStmt(statement, SQL_CLOSE);
    SQLFreeStmt(statement, SQL_RESET_PARAMS);
    if (SQL_SUCCEEDED(ran)) return Done{};
    // Class 23 is a broken constraint: the id there already, or a refusal of
    // this record (a CHECK, a NOT NULL), which must not pass for a delivery.
    if (state.rfind("23", 0) == 0) {
        const auto stored = Has(r.id);
        if (stored && *stored) return Done{};
        if (stored) return Status::Failure("the record " + r.id + " is refused: " + reason, kRecordRefused);
    }
    Disconnect();
    return Failed(reason);
}

Result<bool> OdbcStore::Has(const std::string& id) {
    const auto statement = m_handles->Statement();
    if (!statement) return Result<bool>::Failure(statement.Reason());
    Parameters bound(*statement);
    std::u16string text = Wide(std::string("SELECT id FROM ") + kRecordTable + " WHERE id = ?");
    Result<bool> found = Result<bool>::Failure("");
    if (!SQL_SUCCEEDED(bound.Text(id, 36)) || !SQL_SUCCEEDED(SQLExecDirectW(*statement, WideArgument(text), SQL_NTS))) {
        found = Result<bool>::Failure(Diagnosis(SQL_HANDLE_STMT, *statement));
    } else {
        const SQLRETURN fetched = SQLFetch(*statement);
        found = SQL_SUCCEEDED(fetched)   ? Result<bool>(true)
                : fetched == SQL_NO_DATA ? Result<bool>(false)
                                         : Result<bool>::Failure(Diagnosis(SQL_HANDLE_STMT, *statement));
    }
    SQLFreeHandle(SQL_HANDLE_STMT, *statement);
    return found;
}

Status OdbcStore::Select(const SqlStatement& query, const std::function<void(const SqlRow&)>& take) {
    if (!m_handles) return Failed("not connected");
    if (const Status looked = LookIfMissing(); !looked || m_table == Table::Missing) return looked;
    return Ask(AsKnown(query.sql), query, take, nullptr);
}

Status OdbcStore::Query(const SqlStatement& query, const std::function<void(const SqlRow&)>& take) {
    if (!m_handles) return Failed("not connected");
    return Ask(query.sql, query, take, nullptr);
}

Result<long long> OdbcStore::Run(const SqlStatement& statement) {
    if (!m_handles) return Result<long long>::Failure("not connected");
    long long changed = 0;
    const Status ran = Ask(statement.sql, statement, {}, &changed);
    if (!ran) return Result<long long>::Failure(ran.Reason(), ran.Code());
    return changed;
}

// Runs sql with the statement's values bound: its rows to take, or the count
// of rows it changed to changed.
Status OdbcStore::Ask(const std::string& sql, const SqlStatement& query, const std::function<void(const SqlRow&)>& take,
                      long long* changed) {
    const auto statement = m_handles->Statement(static_cast<SQLULEN>(query.answerWithin.count()));
    if (!statement) return Failed(statement.Reason());
    Parameters bound(*statement);
    Status result = Done{};
    for (const auto& value : query.values) {
        const auto* text = std::get_if<std::string>(&value);
        const SQLRETURN made = text ? bound.Text(*text, std::max<SQLULEN>(1, Wide(*text).size()))
                                    : bound.Time(std::get<std::chrono::system_clock::time_point>(value));
        if (!SQL_SUCCEEDED(made)) result = Failed(Diagnosis(SQL_HANDLE_STMT, *statement));
    }
    std::u16string text = Wide(sql);
    const SQLRETURN ran = result ? SQLExecDirectW(*statement, WideArgument(text), SQL_NTS) : SQLRETURN{SQL_ERROR};
    if (result && !SQL_SUCCEEDED(ran) && ran != SQL_NO_DATA) {
        std::string state;
        const std::string reason = Diagnosis(SQL_HANDLE_STMT, *statement, &state);
        // No such table, as PostgreSQL says it and as ODBC does.
        result = Status::Failure(reason, state == "42P01" || state == "42S02" ? kNoSuchTable : 0);
    }
    if (result && changed) {
        SQLLEN rows = 0;
        if (ran != SQL_NO_DATA) SQLRowCount(*statement, &rows);
        *changed = static_cast<long long>(rows);
    }
    while (result && take) {
        const SQLRETURN fetched = SQLFetch(*statement);
        if (fetched == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(fetched)) {
            result = Failed(Diagnosis(SQL_HANDLE_STMT, *statement));
            break;
        }
        const SqlRow row(*statement);
        take(row);
        if (row.Failure()) result = Failed(*row.Failure());
    }
    SQLFreeHandle(SQL_HANDLE_STMT, *statement);
    return result;
}

Result<std::string> OdbcStore::DatabaseName() { return Info(SQL_DBMS_NAME); }
Result<std::string> OdbcStore::UserName() { return Info(SQL_USER_NAME); }

Result<std::string> OdbcStore::Info(unsigned short type) {
    if (!m_handles) return Result<std::string>::Failure("not connected");
    std::array<SQLWCHAR, 128> name{};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(
            SQLGetInfoW(m_handles->connection, type, name.data(), static_cast<SQLSMALLINT>(sizeof name), &length)))
        return Result<std::string>::Failure(Diagnosis(SQL_HANDLE_DBC, m_handles->connection));
    const auto units = std::min<std::size_t>(
        static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)) / sizeof(SQLWCHAR), name.size() - 1);
    return ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(name.data()), units));
}

Status OdbcStore::Read(const RecordQuery& query, const std::function<void(UpdateRecord&&)>& take,
                       const PassOver& passOver) {
    if (!m_handles) return Failed("not connected");
    if (const Status looked = LookIfMissing(); !looked || !MayMatch(query)) return looked;
    const auto statement = m_handles->Statement(static_cast<SQLULEN>(query.answerWithin.count()));
    if (!statement) return Failed(statement.Reason());
    std::string sql = "SELECT " + kColumns + " FROM " + KnownTable() + " WHERE 1 = 1";
    Parameters bound(*statement);
    if (query.since) {
        sql += " AND started_at >= ?";
        bound.Time(*query.since);
    }
    if (query.until) {
        sql += " AND started_at < ?";
        bound.Time(*query.until);
    }
    if (query.unit) {
        sql += " AND unit = ?";
        bound.Text(*query.unit, kRecordUnitLimit);
    }
    if (query.sha256) {
        sql += " AND sha256 = ?";
        bound.Text(*query.sha256, 64);
    }
    if (query.release) {
        sql += " AND release_name = ?";
        bound.Text(*query.release, kRecordReleaseLimit);
    }
    if (query.successOnly) sql += std::string(" AND outcome = '") + OutcomeName(UpdateOutcome::Success) + "'";
    if (query.unknownOnly) sql += " AND NOT (" + KnownRecordRow() + ")";
    if (query.latestAttemptOfEachUnit) sql += " AND " + LatestAttemptOfEachUnit();
    sql += " ORDER BY started_at, id";
    std::u16string text = Wide(sql);
    Status result = Done{};
    if (!SQL_SUCCEEDED(SQLExecDirectW(*statement, WideArgument(text), SQL_NTS))) {
        result = Failed(Diagnosis(SQL_HANDLE_STMT, *statement));
    } else {
        std::uint64_t row = 0;
        for (SQLRETURN fetched; result && SQL_SUCCEEDED(fetched = SQLFetch(*statement));) {
            auto record = RowRecord(*statement);
            ++row;
            if (!record && record.Code() == kUnknownRow && passOver) {
                passOver(row, record.Reason());
            } else if (!record) {
                result = Failed(record.Reason());
                break;
            } else {
                take(std::move(*record));
            }
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, *statement);
    return result;
}
