#include "odbc_values.h"

#include <array>
#include <cstdio>

#include "json_text.h"
#include "text.h"

std::u16string Wide(const std::string& text) { return FromUtf8(text); }
SQLWCHAR* WideArgument(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }

std::string Diagnosis(SQLSMALLINT type, SQLHANDLE handle, std::string* state) {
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

Result<std::chrono::system_clock::time_point> TimeOf(const SQL_TIMESTAMP_STRUCT& stamp) {
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u.%03luZ", static_cast<int>(stamp.year),
                  static_cast<unsigned>(stamp.month), static_cast<unsigned>(stamp.day),
                  static_cast<unsigned>(stamp.hour), static_cast<unsigned>(stamp.minute),
                  static_cast<unsigned>(stamp.second), static_cast<unsigned long>(stamp.fraction / 1000000 % 1000));
    return ParseIsoUtc(text);
}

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

namespace {

// The current row's cells, read in column order. The first that cannot be
// read, and the first NULL where the table says NOT NULL, are kept for the
// row's verdict.
class RowCells {
public:
    explicit RowCells(SQLHSTMT statement) : m_statement(statement) {}

    std::optional<std::string> Nullable(SQLUSMALLINT column) {
        auto text = NullableText(m_statement, column);
        if (!text) Fail(text.Reason());
        return text ? *text : std::nullopt;
    }
    std::string Text(SQLUSMALLINT column, const char* name) {
        auto text = NullableText(m_statement, column);
        if (!text) Fail(text.Reason());
        if (text && !*text) Null(name);
        return text && *text ? **text : std::string();
    }
    template <typename T>
    T Fixed(SQLUSMALLINT column, SQLSMALLINT type, const char* name) {
        T value{};
        SQLLEN size = 0;
        if (!SQL_SUCCEEDED(SQLGetData(m_statement, column, type, &value, sizeof value, &size))) {
            Fail(Diagnosis(SQL_HANDLE_STMT, m_statement));
        } else if (size == SQL_NULL_DATA) {
            Null(name);
        }
        return value;
    }
    const std::optional<std::string>& Failure() const { return m_failure; }
    const char* NullColumn() const { return m_null; }

private:
    void Fail(std::string reason) {
        if (!m_failure) m_failure = std::move(reason);
    }
    void Null(const char* name) {
        if (!m_null) m_null = name;
    }
    SQLHSTMT m_statement;
    std::optional<std::string> m_failure;
    const char* m_null = nullptr;
};

}  // namespace

Result<UpdateRecord> RowRecord(SQLHSTMT s) {
    RowCells cells(s);
    UpdateRecord r;
    r.id = cells.Text(1, "id");
    r.station = cells.Text(2, "station");
    r.program = cells.Text(3, "program");
    r.port = cells.Text(4, "port");
    r.adapterSerial = cells.Nullable(5).value_or(std::string());
    r.imageTitle = cells.Text(6, "image");
    r.blocks = cells.Fixed<SQLINTEGER>(7, SQL_C_SLONG, "blocks");
    r.sha256 = cells.Text(8, "sha256");
    const std::string outcome = cells.Text(9, "outcome");
    r.exitCode = cells.Fixed<SQLINTEGER>(10, SQL_C_SLONG, "exit_code");
    r.blocksAccepted = cells.Fixed<SQLINTEGER>(11, SQL_C_SLONG, "blocks_accepted");
    r.resends = cells.Fixed<SQLINTEGER>(12, SQL_C_SLONG, "resends");
    const std::string errors = cells.Text(13, "errors");
    const auto start = cells.Fixed<SQL_TIMESTAMP_STRUCT>(14, SQL_C_TYPE_TIMESTAMP, "started_at");
    const auto end = cells.Fixed<SQL_TIMESTAMP_STRUCT>(15, SQL_C_TYPE_TIMESTAMP, "ended_at");
    const auto duration = cells.Fixed<double>(16, SQL_C_DOUBLE, "duration_s");
    r.unit = cells.Nullable(17);
    r.release = cells.Nullable(18);
    r.signer = cells.Nullable(19);
    if (cells.Failure()) return Result<UpdateRecord>::Failure(*cells.Failure());
    const auto unknown = [&](const std::string& why) {
        return Result<UpdateRecord>::Failure("record " + Printable(r.id) + ": " + why, kUnknownRow);
    };
    // A row without an id is named by its number alone.
    if (const char* null = cells.NullColumn()) {
        const std::string said = std::string(null) + " is NULL";
        return r.id.empty() ? Result<UpdateRecord>::Failure(said, kUnknownRow) : unknown(said);
    }
    r.outcome = OutcomeNamed(outcome);
    if (r.outcome == UpdateOutcome::Pending) return unknown("unknown outcome \"" + Printable(outcome) + "\"");
    const auto started = TimeOf(start), ended = TimeOf(end);
    if (!started || !ended) return unknown(started ? ended.Reason() : started.Reason());
    if (!(duration >= 0 && duration <= kLongestDurationSeconds))
        return unknown("duration_s is out of range: " + std::to_string(duration));
    r.start = *started;
    r.end = *ended;
    r.durationSeconds = duration;
    const auto list = nlohmann::json::parse(errors, nullptr, false);
    if (list.is_array()) {
        for (const auto& line : list) {
            if (line.is_string()) r.errors.push_back(line.get<std::string>());
        }
    }
    return r;
}
