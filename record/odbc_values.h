#pragma once
// Values between the records and an ODBC driver: texts as the W functions
// take them, timestamps, what the driver says of a failure, and a row read
// back as a record. Only the store's sources include this.

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <optional>
#include <string>

#include "result.h"
#include "update_record.h"

std::u16string Wide(const std::string& text);
SQLWCHAR* WideArgument(std::u16string& text);

// What the driver said of a failed call on one handle: its first record's
// state and text, on one line.
std::string Diagnosis(SQLSMALLINT type, SQLHANDLE handle, std::string* state = nullptr);

// A text cut to at most `limit` UTF-16 units, never inside a surrogate pair.
std::u16string Cut(std::u16string text, SQLULEN limit);

SQL_TIMESTAMP_STRUCT Timestamp(std::chrono::system_clock::time_point when);
// Read as a log's time is, so that one outside what the clock holds is refused, not wrapped.
Result<std::chrono::system_clock::time_point> TimeOf(const SQL_TIMESTAMP_STRUCT& stamp);

// One column of the current row as text, however long; none when NULL.
Result<std::optional<std::string>> NullableText(SQLHSTMT statement, SQLUSMALLINT column);

// RowRecord's code for a row read whole that is no record this release knows.
constexpr int kUnknownRow = 1;
// The current row, its columns in the store's order, as a record.
Result<UpdateRecord> RowRecord(SQLHSTMT statement);
