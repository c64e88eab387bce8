#include "serve_address.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "text.h"

Status ParseServeAddress(const std::string& text, std::string& host, int& port) {
    const Status refused =
        Failed("--serve takes [ADDRESS:]PORT, such as 8080 or 0.0.0.0:8080, not '" + Printable(text) + "'");
    std::string address = "127.0.0.1", number = text;
    if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        address = text.substr(0, colon);
        number = text.substr(colon + 1);
        if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
            address = address.substr(1, address.size() - 2);
        } else if (address.find(':') != std::string::npos) {
            return refused;  // an IPv6 address goes in brackets
        }
        if (address.empty()) return refused;
    }
    const bool plain = std::all_of(address.begin(), address.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '_';
    });
    int value = 0;
    const auto [end, failure] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (!plain || failure != std::errc() || end != number.data() + number.size() || value < 0 || value > 65535)
        return refused;
    port = value;
    host = address;
    return Done{};
}
