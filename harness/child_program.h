#pragma once
// A program under test in a child process: its output in files (or a pipe),
// its exit code with a deadline.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

// A name of this test process's own in the temporary folder.
inline fs::path Scratch(const std::string& name) {
    return fs::temp_directory_path() / ("brivane-test-" + std::to_string(::getpid()) + "-" + name);
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The blocks brivane-flash says were accepted before it was interrupted, or -1.
inline int AcceptedWhenInterrupted(const std::string& out) {
    int accepted = -1;
    const auto at = out.find("interrupted after ");
    if (at != std::string::npos) std::sscanf(out.c_str() + at, "interrupted after %d", &accepted);
    return accepted;
}

class ChildProgram {
public:
    // command: the program and its arguments. stdoutFd: where its output goes
    // instead of a file (-1: a file). environment: NAME=VALUE pairs added.
    // stdinFd: what it reads as its standard input (-1: this process's).
    explicit ChildProgram(const std::vector<std::string>& command, int stdoutFd = -1,
                          const std::vector<std::string>& environment = {}, int stdinFd = -1)
        : m_out(Scratch("out")), m_err(Scratch("err")) {
        m_pid = ::fork();
        if (m_pid == 0) {
            if (stdinFd >= 0) ::dup2(stdinFd, STDIN_FILENO);
            if (stdoutFd >= 0) {
                ::dup2(stdoutFd, STDOUT_FILENO);
            } else {
                std::freopen(m_out.c_str(), "w", stdout);
            }
            std::freopen(m_err.c_str(), "w", stderr);
            for (const auto& variable : environment) ::putenv(const_cast<char*>(variable.c_str()));
            std::vector<char*> argv;
            for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            std::_Exit(127);
        }
    }
    ~ChildProgram() {
        if (m_pid > 0 && !m_waited) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        fs::remove(m_out);
        fs::remove(m_err);
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    void Signal(int signal) const { ::kill(m_pid, signal); }
    pid_t Pid() const { return m_pid; }
    // Its exit code, or -1 when it has not ended within the limit (it is killed then).
    int Wait(std::chrono::seconds limit = std::chrono::seconds(120)) {
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
                m_waited = true;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        m_waited = true;
        out = ReadFile(m_out);
        err = ReadFile(m_err);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string out, err;
    // What it has printed so far, while it runs.
    std::string OutSoFar() const { return ReadFile(m_out); }
    std::string ErrSoFar() const { return ReadFile(m_err); }

private:
    pid_t m_pid = -1;
    bool m_waited = false;
    fs::path m_out, m_err;
};
