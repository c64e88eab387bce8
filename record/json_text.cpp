#include "json_text.h"

std::string JsonText(const JsonObject& object) {
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
