#include "network_port.h"

#include <mutex>
#include <set>

namespace {

constexpr char kTcp[] = "tcp://";
constexpr char kRfc2217[] = "rfc2217://";

std::mutex g_claimedMutex;
std::set<std::string>& Claimed() {
    static std::set<std::string> claimed;
    return claimed;
}

}  // namespace

bool IsNetworkPortName(const std::string& name) { return name.rfind(kTcp, 0) == 0 || name.rfind(kRfc2217, 0) == 0; }

std::optional<NetworkAddress> ParseNetworkPortName(const std::string& name, std::string& error) {
    NetworkAddress address;
    address.rfc2217 = name.rfind(kRfc2217, 0) == 0;
    std::string rest = name.substr(address.rfc2217 ? sizeof kRfc2217 - 1 : sizeof kTcp - 1);
    std::size_t colon = std::string::npos;
    if (!rest.empty() && rest.front() == '[') {  // [::1]:4001
        const std::size_t close = rest.find(']');
        if (close != std::string::npos && close + 1 < rest.size() && rest[close + 1] == ':') {
            address.host = rest.substr(1, close - 1);
            colon = close + 1;
        }
    } else {
        colon = rest.rfind(':');
        if (colon != std::string::npos) address.host = rest.substr(0, colon);
    }
    if (colon != std::string::npos) address.port = rest.substr(colon + 1);
    bool portValid = !address.port.empty() && address.port.size() <= 5 &&
                     address.port.find_first_not_of("0123456789") == std::string::npos;
    if (portValid) {
        const unsigned long number = std::stoul(address.port);
        portValid = number >= 1 && number <= 65535;
    }
    if (address.host.empty() || !portValid) {
        error = "not a network port: " + name + " (tcp://HOST:PORT or rfc2217://HOST:PORT, port 1 to 65535)";
        return std::nullopt;
    }
    return address;
}

bool ClaimNetworkPort(const std::string& name) {
    std::lock_guard lock(g_claimedMutex);
    return Claimed().insert(name).second;
}

void ReleaseNetworkPort(const std::string& name) {
    std::lock_guard lock(g_claimedMutex);
    Claimed().erase(name);
}
