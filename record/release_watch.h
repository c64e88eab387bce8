#pragma once
// Reads the image's stage at the start and every period after, on a thread
// of its own, so that the event loop never waits on the database. A read
// that has not returned within noAnswer is told as a database that cannot
// be reached (a driver may not honour its own time-outs), while it goes on.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "release_gate.h"
#include "result.h"

// One reading: the stage, or why it could not be read.
struct StageReading {
    std::optional<ReleaseStage> stage;
    std::string problem;
};

class ReleaseWatch final {
public:
    using Read = std::function<Result<ReleaseStage>()>;
    // Called on the watch's threads; never after the watch is gone.
    using Told = std::function<void(const StageReading&)>;
    static constexpr std::chrono::seconds kPeriod{30};
    static constexpr std::chrono::seconds kNoAnswer{12};

    ReleaseWatch(Read read, Told told, std::chrono::milliseconds period = kPeriod,
                 std::chrono::milliseconds noAnswer = kNoAnswer);
    // Stops at once; a read still in its call is left to end by itself.
    ~ReleaseWatch();

private:
    struct Shared;
    static void Reader(const std::shared_ptr<Shared>& shared);
    static void Watch(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> m_shared;
    std::thread m_reader;
    std::thread m_watch;
};
