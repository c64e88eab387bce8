#pragma once
// The station page's view of the jobs: each event of a port becomes its
// tile's state in the page's state, on the station's own thread, without
// waiting for any client. What ends something (an outcome, a port lost or
// closed, line noise) is final and always delivered; waiting, a port that
// wants a scan, sending and progress are coalesced.

#include <map>
#include <memory>
#include <vector>

#include "flash_job.h"
#include "page_state.h"

class PageFeed final : public FlashObserver {
public:
    // jobs: the station's, in command-line order, as they are while it runs.
    PageFeed(PageState& state, const std::vector<std::unique_ptr<FlashJob>>& jobs);

    void Waiting(const FlashJob& job) override;
    void Started(const FlashJob& job) override;
    void Progress(const FlashJob& job) override;
    void BlockError(const FlashJob& job, const std::string& line) override;
    void AttemptEnded(const FlashJob& job, const DeviceAttempt& attempt) override;
    void PortLost(const FlashJob& job) override;
    void Over(const FlashJob& job) override;
    void WantsUnit(const FlashJob& job) override;
    void Held(const FlashJob& job) override;

private:
    // The job's tile, found by its place among the jobs.
    PagePort* Tile(const FlashJob& job, std::size_t& index);
    void Publish(const FlashJob& job, bool final, void (*change)(PagePort&, const FlashJob&));

    PageState& m_state;
    const std::vector<std::unique_ptr<FlashJob>>& m_jobs;
    std::vector<PagePort> m_tiles;
};
