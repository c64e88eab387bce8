#pragma once
// The live pages' HTTP server: a page's files, its state as JSON and
// /api/events (Server-Sent Events), read-only, on threads of its own. Every client costs a
// bounded amount (PageServerLimits): a few connections at once (one more is
// answered 503), one request a connection, a request head of bounded size
// that must arrive whole in time, and an event stream that is dropped when
// its client stops reading. Whatever feeds the source only ever touches the source.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "page_source.h"
#include "result.h"

// What one client may cost. The defaults are the programs' own; tests give
// short ones instead of waiting them out.
struct PageServerLimits {
    int maxClients = 32;
    std::size_t maxRequestLine = 2048;
    std::size_t maxHead = 8192;
    std::chrono::milliseconds head{5000};   // a whole request head, however it dribbles in
    std::chrono::milliseconds write{5000};  // a client that takes nothing for this long is dropped
    std::chrono::milliseconds idle{15000};  // an event stream says it is alive at least this often
};

class PageServer {
public:
    // source and assets outlive the server; statePath is where the state is
    // served ("/api/state"), index.html is served at "/".
    PageServer(PageSource& source, const std::vector<PageAsset>& assets, const std::string& statePath);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    // Binds host:port (port 0: any free one) and serves until Stop, within
    // limits. Refused with the reason ("the address is already in use").
    Status Start(const std::string& host, int port, const PageServerLimits& limits = {});
    // Closes every stream and connection, and waits for the server's threads.
    void Stop();

    int Port() const;
    // http://HOST:PORT/
    std::string Url() const;
    // Connections open now (the rejected ones included while they are answered).
    int Clients() const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};
