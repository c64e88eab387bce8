#include "update_controller.h"

#include <charconv>

#include "protocol.h"

namespace {

constexpr std::u16string_view kIdleReplyText = u"Ответы без запросов";
constexpr std::u16string_view kRequestErrorFormat = u"Ошибка запроса: 0x%x";
constexpr std::u16string_view kCrcErrorFormat = u"Ошибка CRC при передачи блока N:%d";
constexpr std::u16string_view kAddressErrorFormat = u"Ошибка адреса в переданном блоке N:%d";
constexpr std::u16string_view kWriteErrorFormat = u"Ошибка записи блока N:%d";
constexpr std::u16string_view kSignatureErrorText = u"Ошибка сигнатуры";
constexpr std::u16string_view kUnknownReplyFormat = u"Не известный ответ = 0x%x";
// Begins with a Latin O, unlike the other texts: the users' logs and habits know it so.
constexpr std::u16string_view kTimeoutText = u"Oшибка тайм-аута";
constexpr std::u16string_view kBannerText = u" Обновление программы                   завершено успешно";

constexpr std::u16string_view kStartText = u"Start";
constexpr std::u16string_view kStopText = u"Stop";
constexpr std::u16string_view kBlankPane = u" ";

// Leading spaces of each WAIT text: out to 9 and back, with 7 only on the way back.
constexpr int kWaitIndent[17] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 8, 7, 6, 5, 4, 3, 2, 1};

}  // namespace

std::u16string FormatText(std::u16string_view format, int value) {
    std::u16string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char16_t c = format[i];
        if (c == u'%' && i + 1 < format.size() && (format[i + 1] == u'd' || format[i + 1] == u'x')) {
            char digits[16];
            const auto result = format[i + 1] == u'd'
                                    ? std::to_chars(digits, digits + sizeof digits, value)
                                    : std::to_chars(digits, digits + sizeof digits, static_cast<unsigned>(value), 16);
            out.append(digits, result.ptr);
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

UpdateController::UpdateController(const FirmwareImage& image, UpdateLink& link, UpdateView& view, UpdateEvents& events)
    : m_spinnerFormats{u"  -    %d", u"  \\    %d", u"  |    %d", u"  /    %d"},
      m_image(image),
      m_link(link),
      m_view(view),
      m_events(events) {
    for (std::size_t i = 0; i < m_waitTexts.size(); ++i) {
        m_waitTexts[i] = std::u16string(static_cast<std::size_t>(kWaitIndent[i]), u' ') + u"WAIT";
    }
}

void UpdateController::OnStartStop() {
    m_startStop ^= 1;
    if (m_startStop) {
        StartBranch();
    } else {
        StopBranch();
    }
}

void UpdateController::StartBranch() {
    m_running = 1;
    m_requesting = 1;
    m_view.SetStartText(kStopText);
    m_link.Send(&REQUEST_UPDATE, 1);
    m_link.SetTimer(IDT_REQUEST, kRequestPeriodMs);
    m_view.SetPaneText(kBlankPane);
    m_waitStep = 0;
    m_view.HideBanner();
    m_view.ShowErrorList(false);
    m_events.Waiting();
}

void UpdateController::StopBranch() {
    m_running = 0;
    m_link.KillTimer(IDT_REQUEST);
    m_link.KillTimer(IDT_TIMEOUT);
    // Only reachable with the banner sliding when stopped from outside the
    // form (the button is disabled then); its next tick must not restart anything.
    m_link.KillTimer(IDT_BANNER);
    m_view.SetStartText(kStartText);
    m_view.EnableStart(true);
    m_view.EnablePortList(true);
    m_view.ShowProgress(false);
    m_view.SetPaneText(kBlankPane);
    m_waitStep = 0;

    const EndReason reason = m_endReason;
    m_endReason = EndReason::Stopped;
    m_events.Ended(reason);
}

void UpdateController::EndUpdate(EndReason reason) {
    m_endReason = reason;
    OnStartStop();
}

void UpdateController::OnComReceived(const std::uint8_t* bytes, std::size_t count) {
    // After the last acceptance nothing is awaited: like idle, the chunk is only listed.
    if (!m_running || Finishing()) {
        AddError(kIdleReplyText);
        return;
    }

    m_link.SetTimer(IDT_TIMEOUT, kReplyTimeoutMs);
    if (m_requesting) {
        if (count == 1 && bytes[0] == REPLY_OK) {
            OnReadyReply();
        } else {
            // An empty chunk (a failed read) has no byte to show but still counts.
            if (count > 0) AddError(FormatText(kRequestErrorFormat, bytes[0]));
            ++m_errorCount;
        }
    } else {
        OnBlockReply(bytes, count);
    }
    CheckErrorLimit();
}

void UpdateController::OnReadyReply() {
    m_link.KillTimer(IDT_REQUEST);
    m_requesting = 0;

    m_blockIndex = 0;
    if (m_image.iLength > 0) SendBlock(0);
    m_view.ShowProgress(true);
    m_view.SetProgressRange(0, m_image.iLength & 0xFFFF);
    m_view.SetProgressStep(1);

    m_errorCount = 0;
    m_view.SetPaneText(kBlankPane);
    m_view.EnableStart(false);
    m_view.EnablePortList(false);

    m_events.DeviceReady(m_image.iLength);
    // An image without blocks is complete as soon as the device is ready.
    if (m_image.iLength == 0) EnterFinishing();
}

void UpdateController::OnBlockReply(const std::uint8_t* bytes, std::size_t count) {
    if (count != 1) {
        CountUnknownReply(bytes, count);
        return;
    }
    switch (bytes[0]) {
        case REPLY_OK:
            OnBlockAccepted();
            break;
        case REPLY_CRC_ERROR:
            AddError(FormatText(kCrcErrorFormat, m_blockIndex));
            ResendBlock();
            break;
        case REPLY_ADDRESS_ERROR:
            AddError(FormatText(kAddressErrorFormat, m_blockIndex));
            ResendBlock();
            break;
        case REPLY_WRITE_ERROR:
            AddError(FormatText(kWriteErrorFormat, m_blockIndex));
            m_errorCount = kErrorBudget + 1;
            break;
        case REPLY_SIGNATURE_ERROR:
            AddError(kSignatureErrorText);
            ResendBlock();
            break;
        default:
            CountUnknownReply(bytes, count);
            break;
    }
}

void UpdateController::OnBlockAccepted() {
    ++m_blockIndex;
    const bool last = m_blockIndex >= m_image.iLength;
    if (!last) {
        SendBlock(m_blockIndex);
        m_view.SetPaneText(FormatText(m_spinnerFormats[static_cast<std::size_t>(m_blockIndex & 3)], m_blockIndex));
        m_view.StepProgress();
    }
    m_events.BlockAccepted(m_blockIndex);
    if (last) EnterFinishing();
}

void UpdateController::EnterFinishing() {
    m_view.ShowProgress(false);
    m_bannerStep = 0;
    ShowBanner(kBannerY);
    m_link.SetTimer(IDT_BANNER, kBannerHoldMs);
    m_link.KillTimer(IDT_TIMEOUT);
    m_events.LastBlockAccepted();
}

void UpdateController::ResendBlock() {
    if (m_errorCount < kErrorBudget) {
        SendBlock(m_blockIndex);
        m_events.BlockResent(m_blockIndex);
    } else {
        m_link.PauseBeforeFrame();
    }
    ++m_errorCount;
}

void UpdateController::CountUnknownReply(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) AddError(FormatText(kUnknownReplyFormat, bytes[i]));
    ++m_errorCount;
}

void UpdateController::CheckErrorLimit() {
    if (m_errorCount > kErrorBudget) {
        m_errorCount = 0;
        m_link.KillTimer(IDT_TIMEOUT);
        EndUpdate(EndReason::ErrorLimit);
    }
}

void UpdateController::OnTimer(int id) {
    switch (id) {
        case IDT_REQUEST:
            if (!Waiting()) return;
            m_link.Send(&REQUEST_UPDATE, 1);
            m_view.SetPaneText(m_waitTexts[static_cast<std::size_t>(m_waitStep)]);
            if (++m_waitStep > 16) m_waitStep = 0;
            break;
        case IDT_TIMEOUT:
            if (!m_running || Finishing()) return;
            AddError(kTimeoutText);
            m_link.KillTimer(IDT_TIMEOUT);
            EndUpdate(EndReason::TimedOut);
            break;
        case IDT_BANNER:
            if (!Finishing()) return;
            ShowBanner(kBannerY + m_bannerStep);
            m_link.SetTimer(IDT_BANNER, kBannerStepMs);
            if (++m_bannerStep > kBannerSteps) {
                m_bannerStep = 0;
                m_link.KillTimer(IDT_BANNER);
                EndUpdate(EndReason::Completed);
            }
            break;
        default:
            break;
    }
}

void UpdateController::SendBlock(int index) {
    m_link.PauseBeforeFrame();
    m_link.Send(m_image.blocks[static_cast<std::size_t>(index)].data(), kBlockSize);
}

void UpdateController::ShowBanner(int y) {
    m_view.SetBannerText(kBannerText);
    m_view.ShowBannerAt(kBannerX, y, kBannerWidth, kBannerHeight);
}

void UpdateController::AddError(std::u16string_view line) {
    m_view.ShowErrorList(true);
    m_view.AddErrorLine(line);
    m_events.ErrorListed(line);
}
