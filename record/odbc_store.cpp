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

#include "json_text.h"
#include "record_table.h"
#include "text.h"

namespace {

// Long enough for a port name, a title or a program's version; the errors get kErrorsColumn.
constexpr SQLULEN kTextColumn = 255;
// How long the driver may take to connect, and any statement to answer: a
// server that accepts and never answers costs the sender this, never an update.
constexpr SQLULEN kLoginSeconds = 5;
constexpr SQLULEN kStatementSeconds = 10;

constexpr char kColumns[] =
    "id, station, program, port, adapter_serial, image, blocks, sha256, outcome, exit_code, "
    "blocks_accepted, resends, errors, started_at, ended_at, duration_s, unit";

std::u16string Wide(const std::string& text) { return FromUtf8(text); }
SQLWCHAR* WideArgument(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }

// What the driver said of a failed call on one handle: its first record's
// state and text, on one line.
std::string Diagnosis(SQLSMALLINT type, SQLHANDLE handle, std::string* state = nullptr) {
    std::array<SQLWCHAR, 6> code{};
    std::array<SQLWCHAR, 1024> text{};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, 1, code.data(), &native, text.data(),
                                      static_cast<SQLSMALLINT>(text.size()), &length)))
        return "the driver gave no reason";
    const auto shown =
        std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)), text.size() - 1);
    std::string line = ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), shown));
    if (state) *state = ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(code.data()), 5));
    for (char& c : line) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return Printable(line);
}

// A text cut to at most `limit` UTF-16 units, never inside a surrogate pair.
std::u16string Cut(std::u16string text, SQLULEN limit) {
    if (text.size() <= limit) return text;
    std::size_t size = static_cast<std::size_t>(limit);
    if (size > 0 && text[size - 1] >= 0xD800 && text[size - 1] <= 0xDBFF) --size;
    text.resize(size);
    return text;
}

SQL_TIMESTAMP_STRUCT Timestamp(std::chrono::system_clock::time_point when) {
    const auto day = std::chrono::floor<std::chrono::days>(when);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{std::chrono::duration_cast<std::chrono::milliseconds>(when - day)};
    SQL_TIMESTAMP_STRUCT stamp{};
    stamp.year = static_cast<SQLSMALLINT>(static_cast<int>(date.year()));
    stamp.month = static_cast<SQLUSMALLINT>(static_cast<unsigned>(date.month()));
    stamp.day = static_cast<SQLUSMALLINT>(static_cast<unsigned>(date.day()));
    stamp.hour = static_cast<SQLUSMALLINT>(time.hours().count());
    stamp.minute = static_cast<SQLUSMALLINT>(time.minutes().count());
    stamp.second = static_cast<SQLUSMALLINT>(time.seconds().count());
    stamp.fraction = static_cast<SQLUINTEGER>(time.subseconds().count() * 1000000);
    return stamp;
}

// Read as a log's time is, so that one outside what the clock holds is refused, not wrapped.
Result<std::chrono::system_clock::time_point> TimeOf(const SQL_TIMESTAMP_STRUCT& stamp) {
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u.%03luZ", static_cast<int>(stamp.year),
                  static_cast<unsigned>(stamp.month), static_cast<unsigned>(stamp.day),
                  static_cast<unsigned>(stamp.hour), static_cast<unsigned>(stamp.minute),
                  static_cast<unsigned>(stamp.second), static_cast<unsigned long>(stamp.fraction / 1000000 % 1000));
    return ParseIsoUtc(text);
}

// RowRecord's code for a row read whole that is no record this release knows.
constexpr int kUnknownRow = 1;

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

}  // namespace

struct OdbcStore::Handles {
    SQLHENV environment = SQL_NULL_HENV;
    SQLHDBC connection = SQL_NULL_HDBC;
    SQLHSTMT insert = SQL_NULL_HSTMT;  // prepared once a connection
    ~Handles() {
        if (insert != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, insert);
        if (connection != SQL_NULL_HDBC) {
            SQLDisconnect(connection);
            SQLFreeHandle(SQL_HANDLE_DBC, connection);
        }
        if (environment != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, environment);
    }
    // A statement that gives up after kStatementSeconds.
    Result<SQLHSTMT> Statement() const {
        SQLHSTMT statement = SQL_NULL_HSTMT;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection, &statement)))
            return Result<SQLHSTMT>::Failure(Diagnosis(SQL_HANDLE_DBC, connection));
        SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(kStatementSeconds), 0);
        return statement;
    }
    // Runs one statement that returns no rows.
    Status Run(const std::string& sql) const {
        const auto statement = Statement();
        if (!statement) return Failed(statement.Reason());
        std::u16string text = Wide(sql);
        const SQLRETURN ran = SQLExecDirectW(*statement, WideArgument(text), SQL_NTS);
        Status result = Done{};
        if (!SQL_SUCCEEDED(ran) && ran != SQL_NO_DATA) result = Failed(Diagnosis(SQL_HANDLE_STMT, *statement));
        SQLFreeHandle(SQL_HANDLE_STMT, *statement);
        return result;
    }
};

OdbcStore::OdbcStore(std::string connection) : m_connection(std::move(connection)) {}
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
    if (const Status made = EnsureTable(); !made) {
        Disconnect();
        return made;
    }
    const auto insert = m_handles->Statement();
    if (!insert) return Failed(insert.Reason());
    m_handles->insert = *insert;
    std::u16string sql = Wide(std::string("INSERT INTO ") + kRecordTable + " (" + kColumns +
                              ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!SQL_SUCCEEDED(SQLPrepareW(m_handles->insert, WideArgument(sql), SQL_NTS))) {
        const std::string reason = Diagnosis(SQL_HANDLE_STMT, m_handles->insert);
        Disconnect();
        return Failed(reason);
    }
    return Done{};
}

// Made when missing. Two stations may both find it missing: the one whose
// CREATE fails finds the other's table on looking again.
Status OdbcStore::EnsureTable() {
    const std::string probe = std::string("SELECT id FROM ") + kRecordTable + " WHERE 1 = 0";
    if (m_handles->Run(probe)) return EnsureUnitColumn();
    const Status created = m_handles->Run(RecordTableDefinition());
    if (!created)
        return m_handles->Run(probe) ? EnsureUnitColumn() : Failed("cannot make the table: " + created.Reason());
    // Reports ask by time and station, and by unit; a second station's CREATE INDEX may fail harmlessly.
    (void)m_handles->Run(std::string("CREATE INDEX ") + kRecordTable + "_started_station ON " + kRecordTable +
                         " (started_at, station)");
    (void)m_handles->Run(std::string("CREATE INDEX ") + kRecordTable + "_unit ON " + kRecordTable + " (unit)");
    return Done{};
}

// A table made before units were recorded gets the column, so that a line
// upgrades station by station and keeps every row; two stations adding it at
// once both find it there.
Status OdbcStore::EnsureUnitColumn() {
    const std::string probe = std::string("SELECT unit FROM ") + kRecordTable + " WHERE 1 = 0";
    if (m_handles->Run(probe)) return Done{};
    const Status added = m_handles->Run(std::string("ALTER TABLE ") + kRecordTable + " ADD " + kUnitColumnDefinition);
    if (!added && !m_handles->Run(probe)) return Failed("cannot add the unit column to the table: " + added.Reason());
    (void)m_handles->Run(std::string("CREATE INDEX ") + kRecordTable + "_unit ON " + kRecordTable + " (unit)");
    return Done{};
}

Status OdbcStore::Insert(const UpdateRecord& r) {
    if (!m_handles) return Failed("not connected");
    const SQLHSTMT statement = m_handles->insert;
    Parameters bound(statement);
    const SQLRETURN all[] = {bound.Text(r.id, 36),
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
                             bound.Text(r.unit.value_or(std::string()), kRecordUnitLimit, !r.unit)};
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

namespace {

// One column of the current row as text; none when NULL.
Result<std::optional<std::string>> NullableText(SQLHSTMT statement, SQLUSMALLINT column) {
    using Text = Result<std::optional<std::string>>;
    std::u16string whole;
    std::array<SQLWCHAR, 512> part{};
    for (;;) {
        SQLLEN size = 0;
        const SQLRETURN got = SQLGetData(statement, column, SQL_C_WCHAR, part.data(), sizeof part, &size);
        if (got == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(got)) return Text::Failure(Diagnosis(SQL_HANDLE_STMT, statement));
        if (size == SQL_NULL_DATA) return std::optional<std::string>();
        // A part that did not fit fills the buffer but for its terminating zero.
        const std::size_t units = (size == SQL_NO_TOTAL || static_cast<std::size_t>(size) >= sizeof part)
                                      ? part.size() - 1
                                      : static_cast<std::size_t>(size) / sizeof(SQLWCHAR);
        whole.append(reinterpret_cast<const char16_t*>(part.data()), units);
        if (got == SQL_SUCCESS) break;
    }
    return std::optional<std::string>(ToUtf8(whole));
}

// One column of the current row as text; empty when NULL.
Result<std::string> TextColumn(SQLHSTMT statement, SQLUSMALLINT column) {
    auto text = NullableText(statement, column);
    if (!text) return Result<std::string>::Failure(text.Reason());
    return text->value_or(std::string());
}

template <typename T>
Result<T> FixedColumn(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT type) {
    T value{};
    SQLLEN size = 0;
    if (!SQL_SUCCEEDED(SQLGetData(statement, column, type, &value, sizeof value, &size)))
        return Result<T>::Failure(Diagnosis(SQL_HANDLE_STMT, statement));
    return value;
}

Result<UpdateRecord> RowRecord(SQLHSTMT s) {
    UpdateRecord r;
    std::string* texts[] = {&r.id, &r.station, &r.program, &r.port, &r.adapterSerial, &r.imageTitle};
    for (SQLUSMALLINT i = 0; i < 6; ++i) {
        auto text = TextColumn(s, i + 1);
        if (!text) return Result<UpdateRecord>::Failure(text.Reason());
        *texts[i] = *text;
    }
    const auto blocks = FixedColumn<SQLINTEGER>(s, 7, SQL_C_SLONG);
    const auto sha256 = TextColumn(s, 8);
    const auto outcome = TextColumn(s, 9);
    const auto exitCode = FixedColumn<SQLINTEGER>(s, 10, SQL_C_SLONG);
    const auto accepted = FixedColumn<SQLINTEGER>(s, 11, SQL_C_SLONG);
    const auto resends = FixedColumn<SQLINTEGER>(s, 12, SQL_C_SLONG);
    const auto errors = TextColumn(s, 13);
    const auto start = FixedColumn<SQL_TIMESTAMP_STRUCT>(s, 14, SQL_C_TYPE_TIMESTAMP);
    const auto end = FixedColumn<SQL_TIMESTAMP_STRUCT>(s, 15, SQL_C_TYPE_TIMESTAMP);
    const auto duration = FixedColumn<double>(s, 16, SQL_C_DOUBLE);
    const auto unit = NullableText(s, 17);
    if (!blocks || !sha256 || !outcome || !exitCode || !accepted || !resends || !errors || !start || !end ||
        !duration || !unit)
        return Result<UpdateRecord>::Failure(Diagnosis(SQL_HANDLE_STMT, s));
    const auto unknown = [&](const std::string& why) {
        return Result<UpdateRecord>::Failure("record " + Printable(r.id) + ": " + why, kUnknownRow);
    };
    r.outcome = OutcomeNamed(*outcome);
    if (r.outcome == UpdateOutcome::Pending) return unknown("unknown outcome \"" + Printable(*outcome) + "\"");
    const auto started = TimeOf(*start), ended = TimeOf(*end);
    if (!started || !ended) return unknown(started ? ended.Reason() : started.Reason());
    if (!(*duration >= 0 && *duration <= kLongestDurationSeconds))
        return unknown("duration_s is out of range: " + std::to_string(*duration));
    r.blocks = *blocks;
    r.sha256 = *sha256;
    r.exitCode = *exitCode;
    r.blocksAccepted = *accepted;
    r.resends = *resends;
    r.start = *started;
    r.end = *ended;
    r.durationSeconds = *duration;
    r.unit = *unit;
    const auto list = nlohmann::json::parse(*errors, nullptr, false);
    if (list.is_array()) {
        for (const auto& line : list) {
            if (line.is_string()) r.errors.push_back(line.get<std::string>());
        }
    }
    return r;
}

}  // namespace

Status OdbcStore::Read(const RecordQuery& query, const std::function<void(UpdateRecord&&)>& take,
                       const PassOver& passOver) {
    if (!m_handles) return Failed("not connected");
    const auto statement = m_handles->Statement();
    if (!statement) return Failed(statement.Reason());
    std::string sql = std::string("SELECT ") + kColumns + " FROM " + kRecordTable + " WHERE 1 = 1";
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
    if (query.successOnly) sql += std::string(" AND outcome = '") + OutcomeName(UpdateOutcome::Success) + "'";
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
