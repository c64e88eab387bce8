#pragma once
// An UpdateView that keeps what the form would show, for tests.

#include <string>
#include <vector>

#include "update_view.h"

class FormRecorder : public UpdateView {
public:
    std::u16string startText = u"Start";
    bool startEnabled = true;
    bool portListEnabled = true;
    bool errorListVisible = false;
    std::vector<std::u16string> errorLines;
    bool progressVisible = false;
    int progressLower = 0, progressUpper = 100, progressStep = 10, progressPos = 0;
    std::u16string pane1 = u" ";
    std::u16string message;  // pane 0; empty: the frame's idle text
    std::u16string bannerText;
    bool bannerVisible = false;
    int bannerX = 0, bannerY = 0, bannerWidth = 0, bannerHeight = 0;

    void SetStartText(std::u16string_view text) override { startText = text; }
    void EnableStart(bool enabled) override { startEnabled = enabled; }
    void EnablePortList(bool enabled) override { portListEnabled = enabled; }
    void ShowErrorList(bool visible) override { errorListVisible = visible; }
    void AddErrorLine(std::u16string_view line) override { errorLines.emplace_back(line); }
    void ReplaceLastErrorLine(std::u16string_view line) override {
        if (!errorLines.empty()) errorLines.back() = line;
    }
    void ShowProgress(bool visible) override { progressVisible = visible; }
    void SetProgressRange(int lower, int upper) override {
        progressLower = lower;
        progressUpper = upper;
        progressPos = lower;
    }
    void SetProgressStep(int step) override { progressStep = step; }
    void StepProgress() override { progressPos += progressStep; }
    void SetPaneText(std::u16string_view text) override { pane1 = text; }
    void SetMessage(std::u16string_view text) override { message = text; }
    void SetBannerText(std::u16string_view text) override { bannerText = text; }
    void ShowBannerAt(int x, int y, int width, int height) override {
        bannerVisible = true;
        bannerX = x;
        bannerY = y;
        bannerWidth = width;
        bannerHeight = height;
    }
    void HideBanner() override { bannerVisible = false; }
};
