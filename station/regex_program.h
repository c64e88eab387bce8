#pragma once
// A serial's pattern compiled to states for a matcher that walks them all at
// once, each at most once a byte (serial_regex.h).

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "result.h"

enum class RegexOp : std::uint8_t { Byte, Split, Jump, Begin, End, Boundary, NotBoundary, Match };

struct RegexStep {
    RegexOp op = RegexOp::Match;
    std::uint32_t x = 0;  // Byte: its set; Split, Jump: where to
    std::uint32_t y = 0;  // Split: the other way
};

struct RegexProgram {
    std::vector<RegexStep> steps;
    std::vector<std::bitset<256>> sets;
};

// Result codes: why a pattern is not compiled.
enum RegexFault { kRegexNoRegex = 1, kRegexRefused = 2 };

// The states a program may hold; a larger one is refused.
inline constexpr std::size_t kRegexMaxSteps = 4096;

// ECMAScript without backreferences and lookaheads.
Result<RegexProgram> CompileRegex(const std::string& pattern);
