#include "line_serve.h"

#include <memory>

#include "connection_text.h"
#include "console.h"
#include "database_source.h"
#include "event_loop.h"
#include "line_assets.h"
#include "line_feed.h"
#include "line_logs.h"
#include "page_server.h"
#include "text.h"

namespace {

// The line's figures since `since`: from the database, or counted from the logs.
LineFeed::Reader MakeReader(const ReportOptions& options) {
    if (!options.database.empty()) {
        // One connection for every reading; the feed never runs two at once.
        auto database = std::make_shared<DatabaseLine>(options.database);
        return [database](TimePoint since, TimePoint now) -> Result<LineFigures> {
            auto figures = database->Read(since, now);
            if (!figures) return Result<LineFigures>::Failure("cannot read the database: " + figures.Reason());
            return figures;
        };
    }
    // One follower for every reading; the feed never runs two at once.
    auto logs = std::make_shared<LineLogs>(options.logs);
    return [logs](TimePoint since, TimePoint now) { return logs->Read(since, now); };
}

}  // namespace

int ServeLinePage(const ReportOptions& options) {
    // Before any thread starts, so that only the loop hears them.
    HoldSignals(StopSignals());
    LineFeed feed(MakeReader(options), options.filter.since, options.line);
    PageServer server(feed, LinePage(), "/api/line");
    const std::string& host = options.serveHost;
    const std::string address =
        (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(options.servePort);
    if (const Status started = server.Start(host, options.servePort); !started) {
        WriteText(stderr, "brivane-report: cannot serve the line page on " + address + ": " + started.Reason() + "\n");
        return kExitServe;
    }
    WriteText(stdout, "Line page: " + server.Url() + "\n");
    // Read only once the page is up: a database that does not answer must not hold it back.
    feed.Start(LineFeed::kEvery, [](const std::optional<std::string>& unreadable) {
        WriteText(stderr, unreadable
                              ? "brivane-report: " + Printable(*unreadable) + "; the page says so and tries again\n"
                              : std::string("brivane-report: the records can be read again\n"));
    });
    EventLoop loop;
    loop.WatchSignals(StopSignals(), [&loop](int) { loop.Quit(); });
    loop.Run();
    server.Stop();
    feed.Close();
    return 0;
}
