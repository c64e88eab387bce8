#pragma once
// What a live page shows, as its server asks for it: the whole state at once,
// and a stream of its changes for each client. A source is read from the
// server's threads and must never make its own producer wait for a client.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class EventStream {
public:
    virtual ~EventStream() = default;
    // What to write next, as Server-Sent Events text; a comment line when
    // nothing has changed for `idle`. Empty once the stream is to end (the
    // source closed, the client fell behind, or gone() says it has left,
    // which is asked while nothing is due).
    virtual std::string Next(std::chrono::milliseconds idle, const std::function<bool()>& gone) = 0;
};

class PageSource {
public:
    virtual ~PageSource() = default;
    // The whole state as JSON.
    virtual std::string StateJson() = 0;
    virtual std::shared_ptr<EventStream> Connect() = 0;
    // Ends every stream; a client that comes later gets the last state and ends at once.
    virtual void Close() = 0;
};

// A file a page carries inside its program (built in by cmake/EmbedFiles.cmake).
struct PageAsset {
    const char* name;  // the file's name, "index.html"
    const unsigned char* data;
    std::size_t size;
};
