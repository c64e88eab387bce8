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

}  // namespace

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
