#pragma once
// Where a live page is served, as --serve takes it.

#include <string>

#include "result.h"

// "[ADDRESS:]PORT" (IPv6 in brackets); the address is 127.0.0.1 unless given,
// port 0 takes any free one. Refused with one line.
Status ParseServeAddress(const std::string& text, std::string& host, int& port);
