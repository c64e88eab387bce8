#pragma once
// Driving a Windows program's window on the virtual display, as a user would.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

// What a shell command printed, the last line end taken off.
inline std::string Output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The X window whose name holds this text, once it is there.
inline std::string WaitForWindow(const std::string& name, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const std::string found = Output("xdotool search --name '" + name + "' 2>/dev/null | head -1");
        if (!found.empty()) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // polling for the window, with a deadline
    }
    return {};
}
