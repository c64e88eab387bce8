#pragma once
// The name a station goes by on the line: the computer's host name.

#include <string>

// The host name as the system has it (UTF-8), or empty when it cannot be read.
std::string StationName();
