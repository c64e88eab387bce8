#pragma once
// What the report's styles share: only flash/'s report sources include this.
// A namespace of its own keeps these short names off the rest of the program.

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "flash_report.h"

namespace report_styles {

double Now();

std::string Format(const char* format, auto... values) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

// "m:ss"
std::string Duration(double seconds);

// Bytes per second and seconds left, from the blocks accepted so far.
void Rate(const FlashJob& job, double& bytesPerSecond, double& secondsLeft);

// " (22 %)": the blocks accepted of the image's.
std::string Percent(const FlashJob& job);

std::unique_ptr<FlashReport> MakeJsonReport(std::FILE* out);
std::unique_ptr<FlashReport> MakeQuietReport(std::FILE* out);
std::unique_ptr<FlashReport> MakeTerminalReport(std::FILE* out);

// Plain text, a line an event, where the output is no terminal: what happens
// to each port, its progress at most every 10 s, and a table of outcomes
// when several ports ran (a station's always).
class PlainReport : public FlashReport {
public:
    explicit PlainReport(std::FILE* out) : FlashReport(out) {}

    void Image(const std::string& title, int blocks, const std::string& source) override;
    void Page(const std::string& url) override;
    void Waiting(const FlashJob& job) override;
    void Started(const FlashJob& job) override;
    void Progress(const FlashJob& job) override;
    void BlockError(const FlashJob& job, const std::string& line) override;
    void AttemptEnded(const FlashJob& job, const DeviceAttempt& attempt) override;
    void PortLost(const FlashJob& job) override;
    void WantsUnit(const FlashJob& job) override;
    void Held(const FlashJob& job) override;
    void Scanned(const ScanNews& news) override;
    void Over(const FlashJob& job) override;
    void Summary(const std::vector<const FlashJob*>& jobs) override;

protected:
    virtual void Line(const std::string& text) { Write(text + "\n"); }
    // Heard at the bench: a terminal's bell; nothing in a pipe or a file.
    virtual void Bell() {}
    // "device 3" in a station, otherwise what stands there without one;
    // "device 3 (unit 4K-0012345)" when the unit is known.
    std::string Device(const FlashJob& job, const std::string& otherwise) const;
    // "device 3 (unit 4K-0012345): " when the unit is known, so that each of
    // its lines names it; otherwise nothing.
    std::string UnitPrefix(const FlashJob& job) const;
    // What a scanned line did, in words.
    static std::string ScanText(const ScanNews& news);
    static std::string JudgedText(const ScanNews& news);

private:
    void StationSummary(const std::vector<const FlashJob*>& jobs);

    std::map<const FlashJob*, double> m_lastLine;
    std::map<const FlashJob*, int> m_streakSaid;  // the failures in a row last said, or 0
    UnitsToRework m_rework;
};

}  // namespace report_styles
