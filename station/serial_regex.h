#pragma once
// The pattern a serial must match, matched in time linear in the serial: a
// scan is judged on the loop that carries every port and the stop signals,
// so no label may hold it, however the pattern was written.

#include <cstddef>
#include <string>

#include "regex_program.h"
#include "result.h"

class SerialRegex {
public:
    // ECMAScript but backreferences and lookaheads; fails with a RegexFault
    // code (no regular expression, or refused) and why.
    static Result<SerialRegex> Make(const std::string& pattern);
    // Whether the whole text matches. Each state is visited at most once a
    // position: steps (when asked) is at most (text.size() + 1) * Size().
    bool Matches(const std::string& text, std::size_t* steps = nullptr) const;
    std::size_t Size() const { return m_program.steps.size(); }

private:
    explicit SerialRegex(RegexProgram program) : m_program(std::move(program)) {}

    RegexProgram m_program;
};
