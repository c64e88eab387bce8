#pragma once
// A serial's pattern as parsed, before it is compiled (regex_program.h).

#include <bitset>
#include <string>
#include <vector>

#include "regex_program.h"

struct RegexNode {
    static constexpr int kForever = -1;  // max of a repeat without bound
    enum class Kind { Set, Assert, Concat, Alt, Repeat } kind = Kind::Concat;
    std::bitset<256> set;
    RegexOp anchor = RegexOp::Begin;
    std::vector<RegexNode> children;
    int min = 0;
    int max = 0;
    int depth = 1;
};

// Fails with a RegexFault code and why.
Result<RegexNode> ParseRegex(const std::string& pattern);
