#include "update_presenter.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "notice_text.h"
#include "protocol.h"
#include "text.h"

namespace {

constexpr std::u16string_view kBlankPane = u" ";

// Leading spaces of each WAIT text: out to 9 and back, with 7 only on the way back.
constexpr std::array<int, 17> kWaitIndent = {0, 1, 2, 3, 4, 5, 6, 8, 9, 8, 7, 6, 5, 4, 3, 2, 1};
// The block counter's spinner, by the block's number & 3.
constexpr std::array<std::u16string_view, 4> kSpinnerFormats = {u"  -    %d", u"  \\    %d", u"  |    %d",
                                                                u"  /    %d"};

}  // namespace

std::u16string RunHeading(int hour, int minute, int second, std::u16string_view port, int device,
                          std::u16string_view unit) {
    const auto twoDigits = [](int value) { return FormatText(value < 10 ? u"0%d" : u"%d", value); };
    return u"—— " + twoDigits(hour) + u":" + twoDigits(minute) + u":" + twoDigits(second) + u", порт " +
           std::u16string(port) + (device > 0 ? FormatText(u", прибор %d", device) : u"") +
           (unit.empty() ? u"" : u", № " + std::u16string(unit)) + u" ——";
}

UpdatePresenter::UpdatePresenter(UpdateView& view, SessionLoop& loop)
    : m_view(view), m_banner(loop.CreateTimer(IDT_BANNER, [this] { OnBannerTick(); })) {}

void UpdatePresenter::Waiting(int blockCount) {
    m_view.SetStartText(kStopText);
    m_view.SetPaneText(kBlankPane);
    m_view.SetMessage(Station() ? StationCounts(m_engine->Tally().Updated(), m_engine->Tally().Failed())
                                : std::u16string(kPromptSwitchOn));
    m_waitStep = 0;
    m_waitTicks = 0;
    m_lines.Reset();
    m_accepted = 0;
    m_blockCount = blockCount;
    m_view.HideBanner();
    // A station's list keeps the devices before this one in view.
    if (!Station() || !m_listed) m_view.ShowErrorList(false);
}

void UpdatePresenter::WaitingTick() {
    const auto indent = static_cast<std::size_t>(kWaitIndent[static_cast<std::size_t>(m_waitStep)]);
    m_view.SetPaneText(std::u16string(indent, u' ') + u"WAIT");
    if (++m_waitStep >= static_cast<int>(kWaitIndent.size())) m_waitStep = 0;
    // Still no answer: what the technician can check, while the requests go on.
    // A station waits for the next device as long as it takes, so no alarm.
    if (++m_waitTicks == kNoAnswerPromptMs / kRequestPeriodMs && !Station()) m_view.SetMessage(kPromptNoAnswer);
}

void UpdatePresenter::DeviceReady(int blockCount) {
    m_view.ShowProgress(true);
    // The bar's range is 16-bit, as the window's progress control keeps it.
    m_view.SetProgressRange(0, blockCount & 0xFFFF);
    m_view.SetProgressStep(1);
    m_view.SetPaneText(kBlankPane);
    m_view.EnableStart(false);
    m_view.EnablePortList(false);
    m_view.SetMessage({});  // under the progress bar
}

void UpdatePresenter::BlockAccepted(int accepted, int blockCount) {
    m_accepted = accepted;
    if (accepted >= blockCount) return;  // the banner follows instead
    // accepted is also the number of the block now on its way.
    m_view.SetPaneText(FormatText(kSpinnerFormats[static_cast<std::size_t>(accepted & 3)], accepted));
    m_view.StepProgress();
}

void UpdatePresenter::Notice(const ReplyNotice& notice) {
    if (Station() && m_engine->Attempt().EndsInNoise(notice, true)) return;
    m_view.ShowErrorList(true);
    ListLine(NoticeText(notice));
}

void UpdatePresenter::ListLine(std::u16string_view line) {
    ListRunHeading();
    m_listed = true;
    if (m_lines.Take()) {
        m_view.AddErrorLine(line);
        return;
    }
    const auto leftOut = std::min<long long>(m_lines.LeftOut(), std::numeric_limits<int>::max());
    const std::u16string more = FormatText(u"… и ещё %d", static_cast<int>(leftOut));
    if (m_lines.LeftOut() == 1) {
        m_view.AddErrorLine(more);
    } else {
        m_view.ReplaceLastErrorLine(more);
    }
}

void UpdatePresenter::Delivered() {
    m_view.ShowProgress(false);
    m_bannerStep = 0;
    ShowBanner(kBannerY);
    m_banner->Start(kBannerHoldMs);
}

void UpdatePresenter::OnBannerTick() {
    ShowBanner(kBannerY + m_bannerStep);
    m_banner->Start(kBannerStepMs);
    if (++m_bannerStep > kBannerSteps) {
        m_bannerStep = 0;
        m_banner->Stop();
        if (m_bannerDone) m_bannerDone();
    }
}

void UpdatePresenter::ListRunHeading() {
    if (m_runHeading.empty()) return;
    m_view.AddErrorLine(m_runHeading);
    m_runHeading.clear();
}

void UpdatePresenter::Ended(EndReason reason) {
    // Stopped while the banner slides (from outside the form: the button is
    // disabled then), its next tick must not finish anything.
    m_banner->Stop();
    if (Station()) {
        StationEnded(reason);
    } else if (reason == EndReason::Completed) {
        m_view.SetMessage(kOutcomeSuccess);
    } else {
        // Said whatever the cap: the device may now be half-written.
        m_view.SetMessage(kOutcomeFailure);
        m_view.ShowErrorList(true);
        ListRunHeading();
        m_view.AddErrorLine(FailureLine(m_accepted, m_blockCount));
        m_listed = true;
    }
    m_runHeading.clear();  // lines from now on belong to no update
    // A station goes on by itself, but never past a Stop: the button stops
    // it, also while it waits for its port.
    m_view.SetStartText(Station() && reason != EndReason::Stopped ? kStopText : kStartText);
    m_view.EnableStart(true);
    m_view.EnablePortList(true);
    m_view.ShowProgress(false);
    m_view.SetPaneText(kBlankPane);
    m_waitStep = 0;
}

void UpdatePresenter::StationEnded(EndReason reason) {
    const DeviceAttempt& attempt = m_engine->Attempt();
    const bool noise = attempt.Noise();
    // Stopped before a device answered: there was no device to tell of.
    if (reason != EndReason::Stopped || attempt.Answered()) {
        m_view.ShowErrorList(true);
        ListRunHeading();
        m_view.AddErrorLine(noise                            ? std::u16string(kLineNoise)
                            : reason == EndReason::Completed ? std::u16string(kOutcomeSuccess)
                                                             : FailureLine(m_accepted, m_blockCount));
        m_listed = true;
    }
    m_view.SetMessage(StationCounts(m_engine->Tally().Updated(), m_engine->Tally().Failed()));
}

void UpdatePresenter::FormStarting() {
    m_view.ShowErrorList(false);
    m_view.EnableStart(false);
}

void UpdatePresenter::ImageAccepted() { m_view.EnableStart(true); }

void UpdatePresenter::ImageRefused(std::u16string_view line) { Say(line); }

void UpdatePresenter::StationStopped() { m_view.SetStartText(kStartText); }

void UpdatePresenter::PortNotOpen(std::u16string_view line) {
    m_view.ShowErrorList(true);
    m_view.AddErrorLine(line);
}

std::u16string DeliveryTip(std::size_t waiting, const std::string& problem) {
    std::u16string tip = u"Записей ждут отправки в базу: " + FromUtf8(std::to_string(waiting));
    if (!problem.empty()) tip += u"\nБаза данных недоступна: " + FromUtf8(problem);
    return tip;
}

void UpdatePresenter::RecordNotKept(std::u16string_view reason) {
    Say(std::u16string(kRecordNotKept) + std::u16string(reason));
}

void UpdatePresenter::Say(std::u16string_view line) {
    m_view.ShowErrorList(true);
    m_view.AddErrorLine(line);
    m_listed = true;
}

void UpdatePresenter::AdapterLatency(const std::string& port, unsigned ms, int percent) {
    std::u16string first = FromUtf8(port);
    first +=
        u": задержка FTDI " + FromUtf8(std::to_string(ms)) + u" мс (+" + FromUtf8(std::to_string(percent)) + u" %)";
    Say(first);
    Say(u"Диспетчер устройств: порт,");
    Say(u"Дополнительно, задержка 1 мс");
}

void UpdatePresenter::WantsUnit() {
    m_view.SetStartText(kStopText);
    m_view.EnableStart(true);
    // A station keeps its counts in sight; the field's label asks for the serial.
    m_view.SetMessage(Station() ? StationCounts(m_engine->Tally().Updated(), m_engine->Tally().Failed())
                                : std::u16string(kPromptScan));
}

void UpdatePresenter::Held(std::u16string_view reason) {
    Say(reason);
    m_view.SetStartText(kStopText);
    m_view.EnableStart(true);
    m_view.SetMessage(reason);
}

void UpdatePresenter::ScanStopped() {
    m_view.SetStartText(kStartText);
    if (!Station()) m_view.SetMessage({});
}

void UpdatePresenter::ShowBanner(int y) {
    m_view.SetBannerText(kBannerText);
    m_view.ShowBannerAt(kBannerX, y, kBannerWidth, kBannerHeight);
}
