#pragma once
// What both systems' readers of standard input share: lines read one at a
// time as they are asked for, and the stop that ends the reading. Only the
// reading of bytes, and how a blocked read is woken, are the system's.

#include <condition_variable>
#include <functional>
#include <mutex>

#include "line_input.h"

class LineReader {
public:
    explicit LineReader(StdinLines::Take take) : m_take(std::move(take)) {}

    // The reader thread: each line asked for, then the end of input.
    // fill: the next bytes into the cutter; false at the end, on an error or when stopping.
    void Run(const std::function<bool(LineCutter&)>& fill);
    void Ask();
    // Nothing more is handed on; a wait for the next ask ends.
    void Stop();

private:
    bool WaitForAsk();
    bool Stopping();

    StdinLines::Take m_take;
    std::mutex m_mutex;
    std::condition_variable m_asked;
    int m_wanted = 0;
    bool m_stopping = false;
};
