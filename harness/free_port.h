#pragma once
// TCP ports on loopback that nothing listens on now, for a server a test or
// bench starts at a port it names.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

// Every probe stays bound until all are chosen: closed one by one, the system
// may hand the same port out twice.
inline std::vector<int> FreePorts(std::size_t count) {
    std::vector<int> probes, ports;
    for (std::size_t i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        probes.push_back(fd);
        ports.push_back(ntohs(address.sin_port));
    }
    for (const int fd : probes) ::close(fd);
    return ports;
}

inline int FreePort() { return FreePorts(1).front(); }
