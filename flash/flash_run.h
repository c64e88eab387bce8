#pragma once
// One run of brivane-flash: the image, the ports, one job a port on the
// event loop, what is printed and recorded of each, and the exit code.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "demo_device.h"
#include "event_loop.h"
#include "flash_job.h"
#include "flash_options.h"
#include "flash_report.h"
#include "image_release.h"
#include "output_queue.h"
#include "page_feed.h"
#include "page_server.h"
#include "page_state.h"
#include "port_discovery.h"
#include "record_keeper.h"
#include "station_rule.h"
#include "station_scan.h"
#include "station_tally.h"
#include "units_updated.h"

class FlashRun final : private FlashObserver {
public:
    explicit FlashRun(FlashOptions options);
    ~FlashRun() override;

    // Everything after the command line; the program's exit code.
    int Run();
    // Whether the database's sender stopped within its grace (EndIfSenderAbandoned).
    bool SenderStopped() const { return !m_abandoned; }
    // Whether a write to stdout or stderr still hangs (nobody reads it): the
    // stream stays held, so the program ends without flushing its streams.
    bool OutputHeld() const { return m_outputHeld; }

private:
    // One clear line, and the usage exit code.
    static int Refuse(const std::string& text);
    // The same, once the records are open.
    int RefuseWithRecordsOpen(const std::string& text);
    // Each refuses with one line, for the usage exit code.
    Status LoadImage();
    Status OpenLog();
    Status ChoosePorts();
    // --serve: the station page's server, bound before anything is sent.
    Status ServePage();
    // --once: the units already updated with this image; --unit's own refused.
    Status ReadUnitsUpdated();
    // --approved-only: the rule's watch, before any job starts.
    void WatchRule();
    // --once with a database: asked once before anything is sent, the stop
    // signals heard meanwhile (--unit's own unit, or only whether it answers).
    Status AskAtStart();
    void Answered(const UnitAnswer& answer);
    // The start ended before any port was opened (refused, the database
    // silent, or a stop signal): the records closed, the exit code.
    int EndAtStart(const std::string& text);
    // The database's questions end; one still in a call is left to the exit.
    void StopAsking();
    void StartJobs();
    int ExitCodeAfter() const;
    // --deliver: the log's waiting records sent, no port opened; the exit code.
    int Deliver();
    void StartReport();
    void TellAdapterLatency();
    void TellRecordsWaiting() const;
    // The database's state told where it is read: the table, the summary.
    void DeliveryChanged(const SenderState& state);

    void AttemptEnded(const FlashJob& job, const DeviceAttempt& attempt) override;
    void Over(const FlashJob& job) override;
    void WantsUnit(const FlashJob& job) override;
    void Record(const FlashJob& job);
    void Interrupt(int signal);

    FlashOptions m_options;
    std::string m_stationName;  // in the records and on the page
    std::vector<PortIdentity> m_known;
    std::unique_ptr<FirmwareImage> m_image;
    std::string m_sha256;
    ImageRelease m_release;                  // who signed the image, and whether this station checked it
    std::unique_ptr<RecordKeeper> m_keeper;  // none when the user's log cannot be opened
    std::string m_recordProblem;             // why there is no keeper
    std::size_t m_recordsKept = 0;
    std::size_t m_recordsLost = 0;
    std::unique_ptr<DemoDevice> m_demo;
    EventLoop m_loop;
    // --once with a database: goes before the loop its answers are posted to.
    std::unique_ptr<UnitAsker> m_unitAsker;
    std::optional<UnitAnswer> m_startAnswer;
    // What waits to be printed: room for a few thousand lines.
    static constexpr std::size_t kOutputBound = 256 * 1024;
    std::unique_ptr<OutputQueue> m_output;  // from the report on, every line goes through it
    bool m_outputHeld = false;
    std::unique_ptr<FlashReport> m_report;
    std::vector<std::unique_ptr<FlashJob>> m_jobs;  // in command-line order
    std::unique_ptr<UnitsUpdated> m_unitsUpdated;   // --once
    std::unique_ptr<StationScan> m_scan;            // --scan
    std::unique_ptr<StationRule> m_rule;            // --approved-only
    StationTally m_stationTally;                    // every port's devices
    int m_stoppedBy = 0;                            // the first signal
    std::string m_deliveryProblem;                  // last told, so that each is said once
    bool m_abandoned = false;                       // the sender was still in a call at the end
    // The station page, with --serve: its state (the other threads' only way
    // to the station), the server, and what feeds the one from the jobs.
    std::unique_ptr<PageState> m_pageState;
    std::unique_ptr<PageStateSource> m_pageSource;
    std::unique_ptr<PageServer> m_pageServer;
    std::unique_ptr<PageFeed> m_pageFeed;
};
