#pragma once
// What a unit's serial may look like, as the operator scans it (a barcode
// scanner types a line and Enter).

#include <optional>
#include <string>

#include "result.h"
#include "serial_regex.h"

// Why a line is no serial; each front end words it in its own language.
enum class UnitFault { Empty, ControlBytes, NotUtf8, TooLong, NoMatch, NotPlain };

// What a serial may look like: by default 1 to 64 printable ASCII characters
// without spaces; or a pattern (ECMAScript, matched in time linear in the
// serial) the whole serial matches.
class UnitPattern {
public:
    static constexpr std::size_t kMaxLength = 64;  // the records' column

    // An empty pattern is the default; one that is no regular expression, or
    // uses what cannot be matched in linear time, is refused.
    static Result<UnitPattern> Make(const std::string& pattern);
    std::optional<UnitFault> Fault(const std::string& text) const;
    // Why text is no serial (said with its bytes escaped), or nothing.
    std::optional<std::string> Refusal(const std::string& text) const;
    // The pattern as given; empty: the default.
    const std::string& Text() const { return m_text; }

private:
    std::optional<SerialRegex> m_regex;
    std::string m_text;
};

// A serial in quotes, its bytes escaped, for a refusal.
std::string QuotedSerial(const std::string& text);
