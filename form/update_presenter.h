#pragma once
// What the form shows of an update, for both windows: the WAIT animation and
// the block counter in status pane 1, the progress bar, the error list,
// Start/Stop, and the success banner, held 1000 ms and then slid down the
// form. The window's update ends when the banner has run its course.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "error_line_cap.h"
#include "session_loop.h"
#include "station_engine.h"
#include "station_texts.h"
#include "update_events.h"
#include "update_session.h"
#include "update_view.h"

// Timers on the form's window: the session's two, the banner's, and the
// form's own search for an unplugged port.
constexpr int IDT_REQUEST = 1525;
constexpr int IDT_BANNER = 1526;
constexpr int IDT_TIMEOUT = 1527;
constexpr int IDT_REOPEN = 1528;
constexpr int IDT_RESTART = 1529;
constexpr int IDT_RULE = 1530;  // --approved-only: the rule looked at again as it ages
constexpr UpdateTimerIds kFormTimerIds{IDT_REQUEST, IDT_TIMEOUT};

// The success banner: placed at (x, y) w x h, held, then slid down one pixel a tick.
constexpr int kBannerX = 7;
constexpr int kBannerY = 70;
constexpr int kBannerWidth = 300;
constexpr int kBannerHeight = 80;
constexpr int kBannerHoldMs = 1000;
constexpr int kBannerStepMs = 60;
constexpr int kBannerSteps = 80;
constexpr std::u16string_view kBannerText = u" Обновление программы                   завершено успешно";

// The button's two texts.
constexpr std::u16string_view kStartText = u"Start";
constexpr std::u16string_view kStopText = u"Stop";

// What status pane 0 says: while waiting, after 10 s of waiting, and once an
// update has ended, until the next Start.
constexpr std::u16string_view kPromptSwitchOn = u"Включите питание прибора";
constexpr std::u16string_view kPromptNoAnswer = u"Прибор не отвечает: проверьте питание, линии A и B и выбранный порт";
constexpr int kNoAnswerPromptMs = 10000;
// While the port waits for a unit's serial (--scan).
constexpr std::u16string_view kPromptScan = u"Сканируйте заводской номер";
// The outcomes' texts (kOutcomeSuccess, kOutcomeFailure, kLineNoise), the
// station's counts and the failure line are the station's own (station_texts.h),
// shared with brivane-flash's station page.

// The line above an update's first line in the error list: when, on which
// port, in station mode the device's number (0: none), and the unit scanned.
std::u16string RunHeading(int hour, int minute, int second, std::u16string_view port, int device = 0,
                          std::u16string_view unit = {});

// The status bar's tooltip with a database named: records waiting, and why
// while it cannot take them.
std::u16string DeliveryTip(std::size_t waiting, const std::string& problem);

// The list's line for a record that could not be written.
constexpr std::u16string_view kRecordNotKept = u"Запись не сохранена: ";

class UpdatePresenter final : public UpdateEvents {
public:
    // view and loop outlive the presenter.
    UpdatePresenter(UpdateView& view, SessionLoop& loop);

    // Called once the banner has run its course: the update is to be finished.
    void SetBannerDone(std::function<void()> done) { m_bannerDone = std::move(done); }
    // Listed above the next update's first line, if it has any (RunHeading).
    void SetRunHeading(std::u16string heading) { m_runHeading = std::move(heading); }
    // Station mode: the engine whose devices are counted in pane 0, each
    // device's outcome the last of its lines in the list, which stays shown.
    // Outlives the presenter.
    void Follow(const StationEngine& engine) { m_engine = &engine; }
    // The form's start-up: the list hidden and Start off until the image is accepted.
    void FormStarting();
    void ImageAccepted();
    // The image's signature is refused: Start stays off, the list says why.
    void ImageRefused(std::u16string_view line);
    // Station mode stopped between two devices: the button offers Start again.
    void StationStopped();
    // Start on a port that is not open: the list says why, and nothing starts.
    void PortNotOpen(std::u16string_view line);
    // An update's record could not be written (the system's reason): one
    // line in the list; the update goes on.
    void RecordNotKept(std::u16string_view reason);
    // A line of the form's own in the list (a scan refused, a serial waiting).
    void Say(std::u16string_view line);
    // The port's FTDI adapter holds each reply `ms` milliseconds: what it
    // costs and where it is set, in lines that fit the list.
    void AdapterLatency(const std::string& port, unsigned ms, int percent);
    // Scanning: the port waits for a unit's serial; Stop ends the wait.
    void WantsUnit();
    // Stopped while it waited for a serial: the button offers Start again.
    void ScanStopped();
    // --approved-only: no new device starts, and why, in the list and pane 0;
    // Stop ends the wait.
    void Held(std::u16string_view reason);

    void Waiting(int blockCount) override;
    void WaitingTick() override;
    void DeviceReady(int blockCount) override;
    void BlockAccepted(int accepted, int blockCount) override;
    void Notice(const ReplyNotice& notice) override;
    void Delivered() override;
    void Ended(EndReason reason) override;

private:
    void OnBannerTick();
    void ListLine(std::u16string_view line);
    void ListRunHeading();
    void ShowBanner(int y);
    void StationEnded(EndReason reason);
    bool Station() const { return m_engine && m_engine->Station(); }

    UpdateView& m_view;
    int m_waitStep = 0;
    int m_waitTicks = 0;
    ErrorLineCap m_lines;  // since the last Start
    int m_accepted = 0;
    int m_blockCount = 0;
    std::u16string m_runHeading;  // not listed yet
    int m_bannerStep = 0;
    std::unique_ptr<SessionTimer> m_banner;
    std::function<void()> m_bannerDone;
    const StationEngine* m_engine = nullptr;
    bool m_listed = false;  // the list holds a line
};
