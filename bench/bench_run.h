#pragma once
// One program run to its end, its output dropped: its wall time and peak
// resident memory, for the benches that time brivane's programs.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

struct Figures {
    double seconds = 0;
    double peakMiB = 0;
    int code = -1;
};

inline Figures Run(const std::vector<std::string>& command) {
    std::fflush(stdout);  // or the child prints it again
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        std::vector<char*> argv;
        for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        std::_Exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    Figures figures;
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    figures.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return figures;
}
