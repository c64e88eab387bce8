#pragma once
// The pause the device gets before each block frame, on the calling thread:
// until 1 ms after `from`.

#include <chrono>

void SleepBeforeFrame(std::chrono::steady_clock::time_point from);
