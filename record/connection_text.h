#pragma once
// ODBC connection strings as they may be shown: in an error, a log or a
// window, a password never appears.

#include <string>

// The connection string with the value of every PWD or PASSWORD attribute (the
// key in any case, a value in braces whole) as ***: "Pwd=secret" gives
// "Pwd=***". An empty value stays empty, which says that none was given.
std::string MaskPassword(const std::string& connection);
