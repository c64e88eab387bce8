#include "connection_text.h"

#include <algorithm>
#include <cctype>

namespace {

// Braces by their codes, so that no unmatched brace stands in the code's text.
constexpr char kOpenBrace = '\x7b';
constexpr char kCloseBrace = '\x7d';

std::string KeyName(std::string key) {
    const auto blank = [](unsigned char c) { return c == ' ' || c == '\t'; };
    while (!key.empty() && blank(key.back())) key.pop_back();
    key.erase(key.begin(), std::find_if_not(key.begin(), key.end(), blank));
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return key;
}

bool IsSecretKey(const std::string& key) {
    const std::string name = KeyName(key);
    return name == "PWD" || name == "PASSWORD";
}

// libpq's options ("password=x sslpassword='y z'"), whole or in psqlODBC's
// pqopt={...} (inBraces: the text ends with pqopt's closing brace): their
// secrets are masked, the rest shown.
std::string MaskLibpqOptions(const std::string& text, bool inBraces) {
    std::string shown;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t equals = text.find('=', at);
        if (equals == std::string::npos) break;
        std::size_t value = text.find_first_not_of(" \t", equals + 1);
        if (value == std::string::npos) value = text.size();
        std::size_t end = value;
        if (end < text.size() && text[end] == '\'') {
            for (++end; end < text.size() && text[end] != '\''; ++end) {
                if (text[end] == '\\') ++end;
            }
            end = std::min(end + 1, text.size());
        } else {
            // A brace inside is doubled: only the last one closes pqopt's braces.
            end = std::min(text.find_first_of(" \t", value), text.size());
            if (inBraces && end == text.size() && end > value && text.back() == kCloseBrace) --end;
        }
        const std::string name = KeyName(text.substr(at, equals - at));
        shown.append(text, at, value - at);
        shown += name == "PASSWORD" || name == "SSLPASSWORD" ? std::string("***") : text.substr(value, end - value);
        at = end;
    }
    return shown + text.substr(std::min(at, text.size()));
}

// Where the value that starts at `from` ends: at the next ';', or for a value
// in braces after its closing brace (a doubled one stands for a brace inside it). A
// brace never closed runs to the end, so nothing of it is shown.
std::size_t ValueEnd(const std::string& text, std::size_t from) {
    const std::size_t first = text.find_first_not_of(" \t", from);
    if (first == std::string::npos || text[first] != kOpenBrace) return std::min(text.find(';', from), text.size());
    for (std::size_t at = first + 1; at < text.size(); ++at) {
        if (text[at] != kCloseBrace) continue;
        if (at + 1 < text.size() && text[at + 1] == kCloseBrace) {
            ++at;
            continue;
        }
        return std::min(text.find(';', at + 1), text.size());
    }
    return text.size();
}

// Each attribute of an ODBC connection string: take(at, equals, end), where
// equals is npos for an attribute without a value and end is where its ';'
// stands (or the text's end).
template <typename Take>
void EachAttribute(const std::string& connection, Take take) {
    for (std::size_t at = 0; at < connection.size();) {
        const std::size_t equals = connection.find('=', at);
        const std::size_t semicolon = connection.find(';', at);
        if (equals == std::string::npos || (semicolon != std::string::npos && semicolon < equals)) {
            const std::size_t end = std::min(semicolon, connection.size());
            take(at, std::string::npos, end);
            at = end + 1;
            continue;
        }
        const std::size_t end = ValueEnd(connection, equals + 1);
        take(at, equals, end);
        at = end + 1;
    }
}

std::string MaskOdbc(const std::string& connection) {
    std::string shown;
    EachAttribute(connection, [&](std::size_t at, std::size_t equals, std::size_t end) {
        if (equals == std::string::npos) {
            shown.append(connection, at, end - at);
        } else {
            shown.append(connection, at, equals + 1 - at);
            const std::string key = connection.substr(at, equals - at);
            const std::string value = connection.substr(equals + 1, end - equals - 1);
            const std::size_t open = value.find(kOpenBrace);
            if (IsSecretKey(key) && !value.empty()) {
                shown += "***";
            } else if (KeyName(key) == "PQOPT") {
                shown += open == std::string::npos
                             ? MaskLibpqOptions(value, false)
                             : value.substr(0, open + 1) + MaskLibpqOptions(value.substr(open + 1), true);
            } else {
                shown += value;
            }
        }
        if (end < connection.size()) shown += ';';
    });
    return shown;
}

// "scheme://...": what psql takes, and no ODBC driver.
bool IsUri(const std::string& text) {
    std::size_t at = text.find_first_not_of(" \t");
    if (at == std::string::npos || !std::isalpha(static_cast<unsigned char>(text[at]))) return false;
    const auto inScheme = [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; };
    while (at < text.size() && inScheme(static_cast<unsigned char>(text[at]))) ++at;
    return text.compare(at, 3, "://") == 0;
}

// A URI's user:password@ and its query's password= and sslpassword=. A '@'
// anywhere before the query ends the user's part, so that a password holding
// '/' or '@' is masked whole.
std::string MaskUri(const std::string& uri) {
    const std::size_t from = uri.find("://") + 3;
    const std::size_t query = std::min(uri.find_first_of("?#", from), uri.size());
    const std::size_t at = uri.substr(from, query - from).rfind('@');
    const std::size_t colon = uri.find(':', from);
    std::string shown = uri.substr(0, query);
    if (at != std::string::npos && colon < from + at)
        shown = uri.substr(0, colon + 1) + "***" + uri.substr(from + at, query - from - at);
    for (std::size_t next = query; next < uri.size() && uri[next] != '#';) {
        const std::size_t end = std::min(uri.find_first_of("&#", next + 1), uri.size());
        const std::size_t equals = uri.find('=', next + 1);
        const bool secret = equals < end && (KeyName(uri.substr(next + 1, equals - next - 1)) == "PASSWORD" ||
                                             KeyName(uri.substr(next + 1, equals - next - 1)) == "SSLPASSWORD");
        shown += secret ? uri.substr(next, equals + 1 - next) + "***" : uri.substr(next, end - next);
        next = end;
    }
    return shown + uri.substr(std::min(uri.find('#', query), uri.size()));
}

bool NamesDriver(const std::string& connection) {
    bool named = false;
    EachAttribute(connection, [&](std::size_t at, std::size_t equals, std::size_t) {
        if (equals == std::string::npos) return;
        const std::string key = KeyName(connection.substr(at, equals - at));
        named = named || key == "DSN" || key == "DRIVER" || key == "FILEDSN";
    });
    return named;
}

}  // namespace

// libpq's key=value is read over the ODBC string's masked text too: a
// password written the way psql takes it is masked whatever the rest says.
std::string MaskPassword(const std::string& connection) {
    return IsUri(connection) ? MaskUri(connection) : MaskLibpqOptions(MaskOdbc(connection), false);
}

std::string MaskOption(const std::string& argument) {
    const std::size_t equals = argument.find('=');
    if (argument.rfind("--", 0) != 0 || equals == std::string::npos) return MaskPassword(argument);
    return argument.substr(0, equals + 1) + MaskPassword(argument.substr(equals + 1));
}

std::optional<std::string> NotOdbcConnection(const std::string& name, const std::string& connection) {
    const char* const howTo =
        ": write DSN=line1, or Driver={PostgreSQL Unicode};Server=...;Database=...;Uid=...;Pwd=...";
    if (IsUri(connection)) return name + " is a URI, not an ODBC connection string" + howTo;
    if (!NamesDriver(connection))
        return name + " names neither DSN= nor Driver=, so it is no ODBC connection string" + howTo;
    return std::nullopt;
}
