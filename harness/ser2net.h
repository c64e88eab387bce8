#pragma once
// Debian's ser2net in front of simulated devices, on loopback ports of its
// own: one accepter per connection, raw TCP or Telnet with RFC 2217.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_program.h"
#include "free_port.h"

class Ser2net {
public:
    struct Connection {
        std::string device;  // the pseudo-terminal's path
        bool rfc2217 = false;
    };

    explicit Ser2net(const std::vector<Connection>& connections)
        : m_config(Scratch("ser2net-" + std::to_string(s_made++) + ".yaml")) {
        std::ofstream config(m_config);
        const std::vector<int> ports = FreePorts(connections.size());
        for (std::size_t i = 0; i < connections.size(); ++i) {
            const int port = ports[i];
            m_ports.push_back((connections[i].rfc2217 ? "rfc2217://127.0.0.1:" : "tcp://127.0.0.1:") +
                              std::to_string(port));
            m_numbers.push_back(port);
            config << "connection: &c" << i << "\n"
                   << "  accepter: " << (connections[i].rfc2217 ? "telnet(rfc2217),tcp," : "tcp,") << "127.0.0.1,"
                   << port << "\n"
                   << "  connector: serialdev," << connections[i].device << ",19200n81,local\n";
        }
        config.close();
        m_server = std::make_unique<ChildProgram>(std::vector<std::string>{
            "/usr/sbin/ser2net", "-n", "-u", "-c", m_config.string(), "-P", (m_config.string() + ".pid")});
    }
    ~Ser2net() {
        Kill();
        fs::remove(m_config);
        fs::remove(m_config.string() + ".pid");
    }

    // Waits until every accepter listens.
    bool Ready(std::chrono::seconds limit = std::chrono::seconds(10)) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (const int port : m_numbers) {
            while (!Listening(port)) {
                if (std::chrono::steady_clock::now() > end) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling for it to start, with a deadline
            }
        }
        return true;
    }
    // The port name that reaches connection i.
    const std::string& Port(std::size_t i) const { return m_ports[i]; }
    // Ends the server at once, as a power cut would.
    void Kill() { m_server.reset(); }

private:
    // Without connecting: a connection would make ser2net open the device.
    static bool Listening(int port) {
        std::ifstream tcp("/proc/net/tcp");
        char hex[8];
        std::snprintf(hex, sizeof hex, ":%04X", port);
        std::string line;
        while (std::getline(tcp, line)) {
            // local address 0100007F:PORT, state 0A (listening)
            if (line.find(std::string("0100007F") + hex) != std::string::npos && line.find(" 0A ") != std::string::npos)
                return true;
        }
        return false;
    }

    static inline int s_made = 0;
    fs::path m_config;
    std::vector<std::string> m_ports;
    std::vector<int> m_numbers;
    std::unique_ptr<ChildProgram> m_server;
};
