#pragma once
// The benches' simulated device in a process of its own, as a real device is
// outside the updater.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// brivane-devsim in a child process; its first line of output is the port.
class DeviceProcess {
public:
    DeviceProcess(const std::string& program, const std::vector<std::string>& args) {
        int out[2];
        if (::pipe(out) != 0) return;
        std::fflush(stdout);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            std::freopen("/dev/null", "w", stderr);  // its closing summary is not a figure
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            std::_Exit(127);
        }
        ::close(out[1]);
        if (FILE* f = ::fdopen(out[0], "r")) {
            char line[256] = {};
            if (std::fgets(line, sizeof line, f)) m_port = std::string(line, std::strcspn(line, "\n"));
            m_output = f;
        }
    }
    ~DeviceProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_output) std::fclose(m_output);
    }
    const std::string& Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    FILE* m_output = nullptr;
    std::string m_port;
};
