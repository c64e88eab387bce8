#include "page_feed.h"

#include <algorithm>
#include <utility>

#include "flash_report.h"

PageFeed::PageFeed(PageState& state, const std::vector<std::unique_ptr<FlashJob>>& jobs)
    : m_state(state), m_jobs(jobs) {}

PagePort* PageFeed::Tile(const FlashJob& job, std::size_t& index) {
    for (index = 0; index < m_jobs.size(); ++index) {
        if (m_jobs[index].get() != &job) continue;
        if (m_tiles.size() <= index) m_tiles.resize(m_jobs.size());
        PagePort& tile = m_tiles[index];
        if (tile.port.empty()) {
            tile.port = job.Port();
            tile.device = job.Device();
            tile.blocks = job.BlockCount();
        }
        return &tile;
    }
    return nullptr;
}

void PageFeed::Publish(const FlashJob& job, bool final, void (*change)(PagePort&, const FlashJob&)) {
    std::size_t index = 0;
    PagePort* tile = Tile(job, index);
    if (!tile) return;
    change(*tile, job);
    m_state.SetPort(index, *tile, final);
}

// Waiting and sending are states, not outcomes: the newest of them wins.
void PageFeed::Waiting(const FlashJob& job) {
    Publish(job, false, [](PagePort& tile, const FlashJob& job) {
        tile.sending = tile.lost = false;
        tile.held.clear();
        tile.heldStage.clear();
        // Armed by a scan: the last outcome stays with its own unit, and the
        // tile says which unit to plug in next.
        if (std::exchange(tile.scan, false)) {
            tile.lineNoise = false;
            if (tile.outcome != UpdateOutcome::Pending) tile.nextUnit = job.Unit();
        }
        // The last device's outcome stays on its tile until the next one answers.
        if (tile.outcome == UpdateOutcome::Pending) {
            tile.device = job.Device();
            tile.blocksAccepted = 0;
            tile.unit = job.Unit();
        }
    });
}

// The last device stays on the tile, under the call for the next serial.
void PageFeed::WantsUnit(const FlashJob& job) {
    Publish(job, false, [](PagePort& tile, const FlashJob& job) {
        tile.sending = tile.lost = false;
        tile.scan = true;
        tile.nextUnit.reset();
        tile.held.clear();
        tile.heldStage.clear();
        if (tile.outcome == UpdateOutcome::Pending) {
            tile.device = job.Device();
            tile.blocksAccepted = 0;
            tile.unit.reset();
        }
    });
}

// A held port keeps its last device on the tile, under why no new one starts.
void PageFeed::Held(const FlashJob& job) {
    Publish(job, true, [](PagePort& tile, const FlashJob& job) {
        tile.sending = tile.lost = false;
        tile.heldStage = job.Gate().HasStage() ? StageName(job.Gate().stage) : std::string();
        tile.held = GateReasonRu(job.Gate());
    });
}

void PageFeed::Started(const FlashJob& job) {
    Publish(job, false, [](PagePort& tile, const FlashJob& job) {
        tile.sending = true;
        tile.lost = tile.lineNoise = tile.scan = false;
        tile.device = job.Device();
        tile.unit = job.Unit();
        tile.nextUnit.reset();
        tile.secondsLeft.reset();
        tile.outcome = UpdateOutcome::Pending;
        tile.blocksAccepted = 0;
        tile.blocks = job.BlockCount();
        tile.errorLine.clear();
    });
}

void PageFeed::Progress(const FlashJob& job) {
    std::size_t index = 0;
    if (PagePort* tile = Tile(job, index)) {
        tile->blocksAccepted = job.BlocksAccepted();
        // At the pace of the blocks so far; none before the first is taken.
        if (tile->blocksAccepted > 0 && tile->blocks > tile->blocksAccepted) {
            tile->secondsLeft = job.TransferSeconds() * (tile->blocks - tile->blocksAccepted) / tile->blocksAccepted;
        } else {
            tile->secondsLeft.reset();
        }
        m_state.SetProgress(index, tile->blocksAccepted, tile->secondsLeft);
    }
}

void PageFeed::BlockError(const FlashJob& job, const std::string& line) {
    std::size_t index = 0;
    if (PagePort* tile = Tile(job, index)) {
        tile->errorLine = line;
        m_state.SetPort(index, *tile, false);
    }
}

void PageFeed::AttemptEnded(const FlashJob& job, const DeviceAttempt& attempt) {
    if (attempt.Noise()) {
        // No device after all: the tile waits again, saying why it went blue.
        Publish(job, true, [](PagePort& tile, const FlashJob&) {
            tile.sending = false;
            tile.lineNoise = true;
        });
        return;
    }
    Publish(job, true, [](PagePort& tile, const FlashJob& job) {
        tile.sending = tile.scan = false;
        tile.device = job.Device();
        tile.unit = job.Unit();
        tile.nextUnit.reset();
        tile.outcome = job.Outcome();
        if (tile.outcome == UpdateOutcome::Success) {
            tile.failedInRow = 0;
        } else if (std::find(std::begin(kDeviceFailures), std::end(kDeviceFailures), tile.outcome) !=
                   std::end(kDeviceFailures)) {
            ++tile.failedInRow;
        }
        tile.blocksAccepted = job.BlocksAccepted();
        tile.updated = job.Updated();
        tile.failed = job.Failed();
        tile.failures.clear();
        for (const UpdateOutcome outcome : kDeviceFailures) {
            if (const int count = job.Count(outcome); count > 0) tile.failures[OutcomeName(outcome)] = count;
        }
        if (job.Outcome() == UpdateOutcome::PortFailed) tile.portError = job.PortError();
    });
    const DeviceTotals totals = Totals(m_jobs);
    m_state.SetTotals(totals.updated, totals.failed);
}

void PageFeed::PortLost(const FlashJob& job) {
    Publish(job, true, [](PagePort& tile, const FlashJob&) { tile.lost = true; });
}

void PageFeed::Over(const FlashJob& job) {
    Publish(job, true, [](PagePort& tile, const FlashJob& job) {
        // A port the end of the serials retired calls for none.
        tile.sending = tile.scan = false;
        // A port that could not be opened, or that went away for good, is
        // closed; at the station's end the tiles keep what they show.
        if (job.Outcome() == UpdateOutcome::PortFailed) {
            tile.closed = true;
            tile.portError = job.PortError();
        } else if (tile.lost) {
            tile.closed = true;
        }
    });
}
