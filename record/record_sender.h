#pragma once
// Delivers the local log's records to a store, oldest first, on a thread of
// its own: the log is the spool. How far delivery got is kept beside the log
// (LOG.delivered), so a later run of any program on the same log goes on
// from there. A record sent twice is stored once (the store keys it by id),
// so nothing here needs to be more exact than "never behind".

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "record_store.h"

struct SenderState {
    std::size_t waiting = 0;  // whole records in the log not yet delivered
    bool reached = false;     // the store answers
    std::string problem;      // why not, while it does not: no password in it
    std::size_t skipped = 0;  // lines that are not records, passed over
    // Of those waiting, the records the table has no column for, while the
    // problem says what its owner must run and the others go in.
    std::size_t held = 0;
};

struct SenderPauses {
    // After a failure the sender waits first, then twice as long each time, up to longest.
    std::chrono::milliseconds first{1000};
    std::chrono::milliseconds longest{30000};
    // A store call that has not returned by then is told as a database that
    // does not answer (a driver may not honour its own time-outs), while the
    // call goes on.
    std::chrono::milliseconds noAnswer{12000};
};

class RecordSender final {
public:
    // Called on the sender's thread (or its watch's) whenever the state changes.
    using Changed = std::function<void(const SenderState&)>;
    RecordSender(std::string logPath, std::unique_ptr<RecordStore> store, Changed changed = {},
                 SenderPauses pauses = {});
    // Stop(2 s) unless stopped already.
    ~RecordSender();

    // A record was appended: look at the log again now.
    void Wake();
    SenderState State() const;
    // Delivers what is left for at most grace, then stops; false if the
    // store still holds the thread (a call that has not timed out yet),
    // which is then left to end by itself with the process.
    bool Stop(std::chrono::milliseconds grace);

    // The file that keeps how far delivery got.
    static std::string ProgressPath(const std::string& logPath);

private:
    struct Shared;
    class Delivery;
    static void Deliver(const std::shared_ptr<Shared>& shared);
    // Tells of a store call that does not return.
    static void Watch(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
    std::thread m_watch;
};
