#pragma once
// --once's questions to the database, one unit at a time, on a thread of its
// own: a unit's latest device attempt, one small query through the unit's
// index. Each call is watched as the record sender's are: one that has not
// returned within noAnswer is answered "cannot say" while it goes on, and
// every question meanwhile is answered so at once, so that no caller ever
// waits on the database.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "update_record.h"

struct UnitAnswer {
    std::string unit;                    // empty: the question was whether the database answers
    std::optional<UpdateRecord> latest;  // the unit's latest device attempt in the table, if any
    std::string problem;                 // why the database cannot say; empty when it could
};

class UnitAsker final {
public:
    // Called on the asker's thread or its watch's, once per question.
    using Answered = std::function<void(const UnitAnswer&)>;
    UnitAsker(std::string connection, Answered answered,
              std::chrono::milliseconds noAnswer = std::chrono::milliseconds(12000));
    // Stop() unless stopped already.
    ~UnitAsker();
    UnitAsker(const UnitAsker&) = delete;
    UnitAsker& operator=(const UnitAsker&) = delete;

    // The unit's latest attempt; an empty unit asks only that the database
    // answers (connected, the table looked at).
    void Ask(const std::string& unit);
    // Answers no more; false when a call is still in hand, which is then
    // left to end by itself with the process.
    bool Stop();

private:
    struct Shared;
    static void Serve(const std::shared_ptr<Shared>& shared);
    static void Watch(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
    std::thread m_watch;
    bool m_stopped = false;
};
