#pragma once
// Runs one firmware update from the Start press to success or abort: sends
// the request and the blocks, judges each reply, keeps the error budget and
// the three timers, and drives what the form shows. Driven by five events
// (Start/Stop press, a received chunk, three timer ticks) and acting only
// through its link (line and timers), view and events, so it runs the same in
// the window, in a terminal and in tests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "firmware_image.h"
#include "update_events.h"
#include "update_link.h"
#include "update_view.h"

class UpdateController {
public:
    // image must outlive the controller; it is read, never written.
    UpdateController(const FirmwareImage& image, UpdateLink& link, UpdateView& view, UpdateEvents& events);

    // The Start/Stop button's click; also how the controller ends an update.
    void OnStartStop();
    // One chunk as the receive side handed it over: a reply only when it is one byte.
    void OnComReceived(const std::uint8_t* bytes, std::size_t count);
    // A tick of IDT_REQUEST, IDT_TIMEOUT or IDT_BANNER; other ids are ignored.
    void OnTimer(int id);

    bool Running() const { return m_running != 0; }
    bool Waiting() const { return m_running && m_requesting; }
    bool Transferring() const { return m_running && !m_requesting && m_blockIndex < m_image.iLength; }
    bool Finishing() const { return m_running && !m_requesting && m_blockIndex >= m_image.iLength; }
    int ErrorCount() const { return m_errorCount; }
    // The block in flight; equals the block count once the last one is accepted.
    int BlockIndex() const { return m_blockIndex; }

private:
    void StartBranch();
    void StopBranch();
    void EndUpdate(EndReason reason);

    void OnReadyReply();
    void OnBlockReply(const std::uint8_t* bytes, std::size_t count);
    void OnBlockAccepted();
    void EnterFinishing();
    void ResendBlock();
    void CountUnknownReply(const std::uint8_t* bytes, std::size_t count);
    void CheckErrorLimit();

    void SendBlock(int index);
    void ShowBanner(int y);
    void AddError(std::u16string_view line);

    int m_running = 0;
    int m_requesting = 0;
    int m_startStop = 0;
    int m_errorCount = 0;
    int m_waitStep = 0;
    int m_bannerStep = 0;
    // Per controller rather than global, so several updates can run in one process.
    int m_blockIndex = 0;
    std::array<std::u16string, 4> m_spinnerFormats;
    std::array<std::u16string, 17> m_waitTexts;

    // Why the next Stop branch runs; a plain press is the user's Stop.
    EndReason m_endReason = EndReason::Stopped;

    const FirmwareImage& m_image;
    UpdateLink& m_link;
    UpdateView& m_view;
    UpdateEvents& m_events;
};

// printf-style "%d" (decimal) and "%x" (lowercase hex, no leading zeros) for
// the controller's texts; any other character is copied.
std::u16string FormatText(std::u16string_view format, int value);
