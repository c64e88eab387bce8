#include "output_queue.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace {

struct Piece {
    std::FILE* stream = nullptr;
    std::string text;
};

std::size_t Lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

struct OutputQueue::Shared {
    Shared(std::string name, std::size_t limit, Writer writer)
        : program(std::move(name)), bound(limit), write(std::move(writer)) {}
    void Run();

    const std::string program;
    const std::size_t bound;
    const Writer write;
    std::mutex mutex;
    std::condition_variable wake;     // something to write, or the end
    std::condition_variable written;  // a piece was written
    std::deque<Piece> queue;
    std::size_t bytes = 0;    // of the texts queued
    std::size_t dropped = 0;  // lines, not yet said
    std::set<std::FILE*> gone;
    std::FILE* writing = nullptr;  // the stream of the write in hand
    bool ending = false;           // what is queued is written, then the writer stops
    bool abandoned = false;        // the writer stops after the write in hand
};

void OutputQueue::Shared::Run() {
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return abandoned || ending || !queue.empty() || dropped > 0; });
        if (abandoned) return;
        Piece piece;
        if (!queue.empty()) {
            piece = std::move(queue.front());
            queue.pop_front();
            bytes -= piece.text.size();
        } else if (dropped > 0) {
            // Output flows again: what it missed is said where the asides go.
            piece = {stderr, DroppedText(program, dropped)};
            dropped = 0;
        } else {
            return;
        }
        if (gone.count(piece.stream)) continue;
        writing = piece.stream;
        lock.unlock();
        const bool done = write(piece.stream, piece.text);
        lock.lock();
        writing = nullptr;
        if (!done) gone.insert(piece.stream);
        written.notify_all();
    }
}

OutputQueue::OutputQueue(std::string program, std::size_t bound, Writer write)
    : m_shared(std::make_shared<Shared>(std::move(program), bound, std::move(write))),
      m_writer([shared = m_shared] { shared->Run(); }) {}

OutputQueue::~OutputQueue() { Close(std::chrono::milliseconds(0)); }

bool OutputQueue::Put(std::FILE* stream, std::string text) {
    Shared& s = *m_shared;
    const std::lock_guard lock(s.mutex);
    if (m_closed || s.gone.count(stream)) return false;
    // A text is kept whole or dropped whole; one alone is never dropped.
    if (!s.queue.empty() && s.bytes + text.size() > s.bound) {
        s.dropped += Lines(text);
        return true;
    }
    s.bytes += text.size();
    s.queue.push_back({stream, std::move(text)});
    s.wake.notify_one();
    return true;
}

bool OutputQueue::Close(std::chrono::milliseconds grace) {
    if (m_closed) return !m_writer.joinable();
    Shared& s = *m_shared;
    std::unique_lock lock(s.mutex);
    m_closed = true;
    s.ending = true;
    s.wake.notify_all();
    if (s.written.wait_for(lock, grace, [&s] { return s.queue.empty() && s.dropped == 0 && !s.writing; })) {
        lock.unlock();
        m_writer.join();
        return true;
    }
    // A write hangs: what waited for its stream is lost, the other streams' texts are not.
    std::FILE* const held = s.writing;
    std::size_t lines = s.dropped;
    std::vector<Piece> rest;
    for (Piece& piece : s.queue) {
        if (s.gone.count(piece.stream)) continue;
        if (held && piece.stream == held) {
            lines += Lines(piece.text);
        } else {
            rest.push_back(std::move(piece));
        }
    }
    s.queue.clear();
    s.bytes = 0;
    s.dropped = 0;
    s.abandoned = true;
    s.wake.notify_all();
    lock.unlock();
    m_writer.detach();
    if (lines > 0 && held != stderr) rest.push_back({stderr, DroppedText(s.program, lines)});
    if (!rest.empty()) {
        // On a thread of its own, so that a stderr as stalled cannot hold the end either.
        OutputQueue last(s.program, SIZE_MAX, s.write);
        for (Piece& piece : rest) last.Put(piece.stream, std::move(piece.text));
        last.Close(grace);
    }
    return false;
}

std::string OutputQueue::DroppedText(const std::string& program, std::size_t lines) {
    return program + ": " + std::to_string(lines) + (lines == 1 ? " line" : " lines") +
           " of output dropped; the output was not read in time\n";
}
