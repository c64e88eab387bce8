#pragma once
// A line the test speaks for, on the test's own thread: what is written goes
// nowhere, and the test hands in the device's bytes itself.

#include <chrono>
#include <cstdint>

#include "update_line.h"

struct ScriptedLine : UpdateLine {
    Receiver receiver;
    std::size_t writes = 0;  // how many frames went out
    void Write(const std::uint8_t*, std::size_t) override { ++writes; }
    void PauseBeforeFrame(std::chrono::steady_clock::time_point) override {}
    void SetReceiver(Receiver r) override { receiver = std::move(r); }
};
