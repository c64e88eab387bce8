#include "flash_report.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string Format(const char* format, auto... values) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

std::string Duration(double seconds) {
    const long s = std::lround(std::max(0.0, seconds));
    return Format("%ld:%02ld", s / 60, s % 60);
}

const char* OutcomeName(FlashOutcome outcome) {
    switch (outcome) {
        case FlashOutcome::Success:
            return "success";
        case FlashOutcome::DeviceErrors:
            return "device-errors";
        case FlashOutcome::TimedOut:
            return "timeout";
        case FlashOutcome::NoAnswer:
            return "no-answer";
        case FlashOutcome::Interrupted:
            return "interrupted";
        case FlashOutcome::PortFailed:
            return "port-failed";
        case FlashOutcome::Pending:
            break;
    }
    return "pending";
}

// Bytes per second and seconds left, from the blocks accepted so far.
void Rate(const FlashJob& job, double& bytesPerSecond, double& secondsLeft) {
    const double elapsed = job.TransferSeconds();
    const int done = job.BlocksAccepted();
    bytesPerSecond = elapsed > 0 ? done * static_cast<double>(kBlockSize) / elapsed : 0;
    secondsLeft = done > 0 ? (job.BlockCount() - done) * elapsed / done : 0;
}

}  // namespace

int ExitCode(FlashOutcome outcome) {
    switch (outcome) {
        case FlashOutcome::Success:
            return kExitSuccess;
        case FlashOutcome::PortFailed:
            return 3;
        case FlashOutcome::DeviceErrors:
            return 4;
        case FlashOutcome::TimedOut:
            return 5;
        case FlashOutcome::NoAnswer:
            return 6;
        case FlashOutcome::Interrupted:
            return 130;
        case FlashOutcome::Pending:
            break;
    }
    return 1;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            out += Format("\\u%04x", byte);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

FlashReport::FlashReport(ReportStyle style, std::FILE* out) : m_style(style), m_out(out) {}

std::string FlashReport::OutcomeText(const FlashJob& job) {
    switch (job.Outcome()) {
        case FlashOutcome::Success:
            return Format("update complete: %d blocks, %d resent, %.1f s", job.BlocksAccepted(), job.Resends(),
                          job.Seconds());
        case FlashOutcome::DeviceErrors:
            return Format("update ended by device errors after %d of %d blocks", job.BlocksAccepted(),
                          job.BlockCount());
        case FlashOutcome::TimedOut:
            return Format("update ended: no reply within 1 s, after %d of %d blocks", job.BlocksAccepted(),
                          job.BlockCount());
        case FlashOutcome::NoAnswer:
            return Format("no answer from the device within %d s", job.WaitSeconds());
        case FlashOutcome::Interrupted:
            return Format("interrupted after %d of %d blocks; nothing more was sent", job.BlocksAccepted(),
                          job.BlockCount());
        case FlashOutcome::PortFailed:
            return "cannot open the port: " + job.PortError();
        case FlashOutcome::Pending:
            break;
    }
    return "running";
}

void FlashReport::Image(const std::string& title, int blocks, const std::string& source) {
    if (m_style == ReportStyle::Json || m_style == ReportStyle::Quiet) return;
    Line(Format("Firmware %s: %d blocks (%s)", title.c_str(), blocks, source.c_str()));
}

void FlashReport::Waiting(const FlashJob& job) {
    m_running.push_back(&job);
    if (m_style == ReportStyle::Json) {
        Json("{\"event\":\"waiting\",\"port\":" + JsonString(job.Port()) + "}");
    } else if (m_style != ReportStyle::Quiet) {
        Line(job.Port() + ": waiting for the device; switch it on now");
    }
}

void FlashReport::Started(const FlashJob& job) {
    if (m_style == ReportStyle::Json) {
        Json(Format("{\"event\":\"started\",\"port\":%s,\"blocks\":%d}", JsonString(job.Port()).c_str(),
                    job.BlockCount()));
    } else if (m_style != ReportStyle::Quiet) {
        Line(job.Port() + ": the device answered; sending " + std::to_string(job.BlockCount()) + " blocks");
    }
}

void FlashReport::Progress(const FlashJob& job) {
    const double now = Now();
    if (m_style == ReportStyle::Terminal) {
        if (now - m_lastDraw >= 0.1) DrawProgress();
    } else if (m_style == ReportStyle::Plain) {
        auto& last = m_lastPlainLine[&job];
        if (now - last < 1.0) return;
        last = now;
        double rate = 0, left = 0;
        Rate(job, rate, left);
        Line(Format("%s: block %d of %d, %.0f B/s, %s left", job.Port().c_str(), job.BlocksAccepted(), job.BlockCount(),
                    rate, Duration(left).c_str()));
    }
}

void FlashReport::BlockError(const FlashJob& job, const std::string& line) {
    if (m_style == ReportStyle::Json) {
        Json(Format("{\"event\":\"block_error\",\"port\":%s,\"block\":%d,\"text\":%s}", JsonString(job.Port()).c_str(),
                    job.BlocksAccepted(), JsonString(line).c_str()));
    } else if (m_style != ReportStyle::Quiet) {
        Line(job.Port() + ": " + line);
    }
}

void FlashReport::Finished(const FlashJob& job) {
    std::erase(m_running, &job);
    if (m_style == ReportStyle::Json) {
        if (job.Outcome() == FlashOutcome::Success) {
            Json(Format("{\"event\":\"finished\",\"port\":%s,\"blocks\":%d,\"resends\":%d,\"seconds\":%.2f}",
                        JsonString(job.Port()).c_str(), job.BlocksAccepted(), job.Resends(), job.Seconds()));
        } else {
            Json(
                Format("{\"event\":\"failed\",\"port\":%s,\"outcome\":\"%s\",\"exit_code\":%d,\"blocks\":%d,"
                       "\"resends\":%d,\"message\":%s}",
                       JsonString(job.Port()).c_str(), OutcomeName(job.Outcome()), ExitCode(job.Outcome()),
                       job.BlocksAccepted(), job.Resends(), JsonString(OutcomeText(job)).c_str()));
        }
        return;
    }
    Line(job.Port() + ": " + OutcomeText(job));
}

void FlashReport::Summary(const std::vector<const FlashJob*>& jobs) {
    if (m_style == ReportStyle::Json || jobs.size() < 2) return;
    Line(Format("%-20s %-14s %7s %8s %8s", "port", "outcome", "blocks", "resends", "time"));
    for (const FlashJob* job : jobs) {
        Line(Format("%-20s %-14s %7d %8d %7.1fs", job->Port().c_str(), OutcomeName(job->Outcome()),
                    job->BlocksAccepted(), job->Resends(), job->Seconds()));
    }
}

void FlashReport::Line(const std::string& text) {
    const bool redraw = m_progressShown && !m_running.empty();
    ClearProgress();
    std::fprintf(m_out, "%s\n", text.c_str());
    if (redraw) DrawProgress();
    std::fflush(m_out);
}

void FlashReport::Json(const std::string& object) {
    std::fprintf(m_out, "%s\n", object.c_str());
    std::fflush(m_out);
}

void FlashReport::DrawProgress() {
    std::string line;
    for (const FlashJob* job : m_running) {
        if (!line.empty()) line += "  |  ";
        const int count = std::max(job->BlockCount(), 1);
        const int done = job->BlocksAccepted();
        double rate = 0, left = 0;
        Rate(*job, rate, left);
        if (m_running.size() == 1) {
            constexpr int kBar = 30;
            const int filled = done * kBar / count;
            line +=
                Format("%s  %d/%d [%s%s] %.0f B/s %s left", job->Port().c_str(), done, job->BlockCount(),
                       std::string(static_cast<std::size_t>(filled), '#').c_str(),
                       std::string(static_cast<std::size_t>(kBar - filled), '.').c_str(), rate, Duration(left).c_str());
        } else {
            line += Format("%s %d/%d %s", job->Port().c_str(), done, job->BlockCount(), Duration(left).c_str());
        }
    }
    std::fprintf(m_out, "\r\033[K%s", line.c_str());
    std::fflush(m_out);
    m_progressShown = true;
    m_lastDraw = Now();
}

void FlashReport::ClearProgress() {
    if (m_style != ReportStyle::Terminal || !m_progressShown) return;
    std::fprintf(m_out, "\r\033[K");
    m_progressShown = false;
}
