#pragma once
// JSON as the programs write it: one object a line, keys in the order given,
// always valid UTF-8 (a byte that is not becomes U+FFFD) with control
// characters escaped.

#include <nlohmann/json.hpp>
#include <string>

using JsonObject = nlohmann::ordered_json;

// The object on one line, without a newline.
std::string JsonText(const JsonObject& object);
