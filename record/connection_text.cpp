#include "connection_text.h"

#include <algorithm>
#include <cctype>

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Trimmed of the spaces ODBC allows around a key.
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Where the value that starts at `at` ends: a braced value runs to its closing
// brace (a doubled }} is one brace inside it), any other to the next ';'.
std::size_t ValueEnd(const std::string& text, std::size_t at) {
    std::size_t i = at;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && text[i] == '{') {
        for (++i; i < text.size(); ++i) {
            if (text[i] != '}') continue;
            if (i + 1 < text.size() && text[i + 1] == '}') {
                ++i;
                continue;
            }
            return i + 1;
        }
        return text.size();  // unclosed: all of the rest may be the password
    }
    const auto semicolon = text.find(';', at);
    return semicolon == std::string::npos ? text.size() : semicolon;
}

}  // namespace

std::string MaskPassword(const std::string& connection) {
    std::string shown;
    std::size_t at = 0;
    while (at < connection.size()) {
        const auto equals = connection.find('=', at);
        if (equals == std::string::npos) {
            shown += connection.substr(at);
            break;
        }
        const std::string key = Lower(Trimmed(connection.substr(at, equals - at)));
        const std::size_t end = ValueEnd(connection, equals + 1);
        shown += connection.substr(at, equals + 1 - at);
        shown += (key == "pwd" || key == "password") ? "***" : connection.substr(equals + 1, end - equals - 1);
        // Whatever follows a braced value up to the ';' is part of it.
        const auto next = connection.find(';', end);
        if (next == std::string::npos) {
            if (key != "pwd" && key != "password") shown += connection.substr(end);
            break;
        }
        if (key != "pwd" && key != "password") shown += connection.substr(end, next - end);
        shown += ';';
        at = next + 1;
    }
    return shown;
}
