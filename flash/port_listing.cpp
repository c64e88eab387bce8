#include "port_listing.h"

#include <utility>

#include "json_text.h"
#include "text.h"

std::string PortText(const PortIdentity& port) {
    const std::string described = port.Description();
    return Printable(port.name) + (described.empty() ? "" : "  " + Printable(described));
}

std::string PortJson(const PortIdentity& port) {
    JsonObject object;
    object["port"] = port.name;
    const std::pair<const char*, const std::string*> fields[] = {
        {"vendor_id", &port.vendorId}, {"product_id", &port.productId}, {"manufacturer", &port.manufacturer},
        {"product", &port.product},    {"serial", &port.serial},        {"stable_name", &port.stableName}};
    for (const auto& [key, value] : fields) {
        if (!value->empty()) object[key] = *value;
    }
    return JsonText(object);
}

std::string PortList(const std::vector<PortIdentity>& ports, bool json) {
    std::string out;
    for (const auto& port : ports) out += (json ? PortJson(port) : PortText(port)) + "\n";
    return out;
}
