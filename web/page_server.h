#pragma once
// The live pages' HTTP server: a page's files, its state as JSON and
// /api/events (Server-Sent Events), read-only, on threads of its own. Every client costs a
// bounded amount: at most kMaxClients connections at once (one more is
// answered 503), one request a connection, a request head of at most
// kMaxHead bytes that must arrive whole within kHeadSeconds, and an event
// stream that is dropped when its client stops reading. Whatever feeds the
// source only ever touches the source.

#include <memory>
#include <string>
#include <vector>

#include "page_source.h"
#include "result.h"

class PageServer {
public:
    static constexpr int kMaxClients = 32;
    static constexpr std::size_t kMaxRequestLine = 2048;
    static constexpr std::size_t kMaxHead = 8192;
    static constexpr int kHeadSeconds = 5;   // a whole request head, however it dribbles in
    static constexpr int kWriteSeconds = 5;  // a client that takes nothing for this long is dropped
    static constexpr int kIdleSeconds = 15;  // an event stream says it is alive at least this often

    // source and assets outlive the server; statePath is where the state is
    // served ("/api/state"), index.html is served at "/".
    PageServer(PageSource& source, const std::vector<PageAsset>& assets, const std::string& statePath);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    // Binds host:port (port 0: any free one) and serves until Stop. Refused
    // with the reason ("the address is already in use").
    Status Start(const std::string& host, int port);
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
