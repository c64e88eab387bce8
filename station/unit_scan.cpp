#include "unit_scan.h"

#include <algorithm>

#include "text.h"

namespace {

bool HasControlBytes(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

}  // namespace

// Built up, not added to a literal: GCC 12 takes the latter for an
// overlapping copy in an optimised build.
std::string QuotedSerial(const std::string& text) {
    std::string quoted = "\"";
    quoted += Printable(text);
    quoted += '"';
    return quoted;
}

Result<UnitPattern> UnitPattern::Make(const std::string& pattern) {
    UnitPattern made;
    if (pattern.empty()) return made;
    auto regex = SerialRegex::Make(pattern);
    if (!regex) {
        const char* said = regex.Code() == kRegexRefused ? " is refused: " : " is no regular expression: ";
        return Result<UnitPattern>::Failure("--unit-pattern " + Printable(pattern) + said + regex.Reason());
    }
    made.m_regex.emplace(std::move(*regex));
    made.m_text = pattern;
    return made;
}

std::optional<UnitFault> UnitPattern::Fault(const std::string& text) const {
    if (text.empty()) return UnitFault::Empty;
    if (HasControlBytes(text)) return UnitFault::ControlBytes;
    if (Printable(text) != text) return UnitFault::NotUtf8;
    if (FromUtf8(text).size() > kMaxLength) return UnitFault::TooLong;
    if (m_regex) {
        if (!m_regex->Matches(text)) return UnitFault::NoMatch;
        return std::nullopt;
    }
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
    if (!plain) return UnitFault::NotPlain;
    return std::nullopt;
}

std::optional<std::string> UnitPattern::Refusal(const std::string& text) const {
    const auto fault = Fault(text);
    if (!fault) return std::nullopt;
    const std::string shown = QuotedSerial(text);
    switch (*fault) {
        case UnitFault::Empty:
            return std::string("an empty line is no serial");
        case UnitFault::ControlBytes:
            return shown + " holds control bytes";
        case UnitFault::NotUtf8:
            return shown + " is not UTF-8 text";
        case UnitFault::TooLong:
            return shown + " is " + std::to_string(FromUtf8(text).size()) + " characters long; a serial has at most 64";
        case UnitFault::NoMatch:
            return shown + " does not match --unit-pattern " + Printable(m_text);
        case UnitFault::NotPlain:
            break;
    }
    return shown + " is not 1 to 64 printable ASCII characters without spaces";
}
