#pragma once
// An ODBC connection string as it may be shown: in errors, help and summaries.

#include <string>

// The same text with every Pwd= and Password= value (any case, braced or
// not) replaced by ***, so that a password is never printed or logged.
std::string MaskPassword(const std::string& connection);
