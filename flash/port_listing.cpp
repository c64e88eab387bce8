#include "port_listing.h"

#include <utility>

#include "json_text.h"
#include "text.h"

std::string PortText(const PortIdentity& port) {
    std::string described = port.Description();
    if (port.latencyTimerMs) {
        if (!described.empty()) described += ", ";
        described += "latency timer " + std::to_string(*port.latencyTimerMs) + " ms";
    }
    return Printable(port.name) + (described.empty() ? "" : "  " + Printable(described));
}

std::string LatencyNotice(const PortIdentity& port) {
    if (!port.latencyTimerMs || *port.latencyTimerMs < kLatencyWorthTelling) return {};
    const std::string ms = std::to_string(*port.latencyTimerMs);
    std::string notice = "brivane-flash: " + Printable(port.name);
    notice += ": its FTDI adapter holds each reply up to its latency timer, " + ms + " ms, so an update takes about " +
              std::to_string(LatencyCostPercent(*port.latencyTimerMs)) +
              " % longer than at 1 ms; set it in Device Manager: the port's Properties, Port Settings, "
              "Advanced, Latency Timer (msec) 1\n";
    return notice;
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
    if (port.latencyTimerMs) object["latency_timer_ms"] = *port.latencyTimerMs;
    return JsonText(object);
}

std::string PortList(const std::vector<PortIdentity>& ports, bool json) {
    std::string out;
    for (const auto& port : ports) out += (json ? PortJson(port) : PortText(port)) + "\n";
    return out;
}
