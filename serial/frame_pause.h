#pragma once
// The pause the device gets before each block frame (1 ms), on the calling thread.

void SleepBeforeFrame();
