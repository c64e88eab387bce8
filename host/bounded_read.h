#pragma once
// The part of reading a file whole that is the same on every system: a buffer
// sized from what the system says of the file, grown in bounded steps while
// the file turns out longer (it grows, or its size was not known), and a
// refusal as soon as it passes the limit.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "result.h"

// Reads up to count bytes into `into`: how many (0 at the end), or why not.
using ReadSome = std::function<Result<std::size_t>(std::uint8_t* into, std::size_t count)>;

Result<std::vector<std::uint8_t>> ReadBounded(std::uint64_t sizeSaid, std::size_t limit, const ReadSome& read);

// The refusal of a file over the limit: "over 16 MiB".
Result<std::vector<std::uint8_t>> TooLarge(std::size_t limit);
