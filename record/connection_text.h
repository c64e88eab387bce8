#pragma once
// ODBC connection strings as they may be shown: in an error, a log or a
// window, a password never appears.

#include <optional>
#include <string>

// The connection string with the value of every PWD or PASSWORD attribute (the
// key in any case, a value in braces whole) as ***: "Pwd=secret" gives
// "Pwd=***". An empty value stays empty, which says that none was given.
std::string MaskPassword(const std::string& connection);

// A mistyped option as it may be shown: "--dbx=Pwd=secret" gives
// "--dbx=Pwd=***", its value masked as a connection string is.
std::string MaskOption(const std::string& argument);

// Why `connection`, given as `name` (--db, BRIVANE_DB), is no ODBC connection
// string (a URI, or libpq's key=value naming neither DSN nor Driver), in one
// line that says how one is written and shows none of it; none when it is one.
std::optional<std::string> NotOdbcConnection(const std::string& name, const std::string& connection);
