#pragma once
// A FormWidgets that records the form's steps in order and keeps what the
// port list and the indicator show, for tests of the form's logic.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "form_widgets.h"
#include "text.h"

class RecordedWidgets final : public FormWidgets {
public:
    std::vector<std::string> steps;
    std::vector<std::string> entries;
    std::vector<std::string> descriptions;
    int selected = -1;
    bool portOpen = false;
    std::string portReason;
    bool startEnabled = true;
    bool bannerShown = false;
    std::vector<std::u16string> errorLines;
    std::u16string message;  // status pane 0
    std::u16string startText;
    std::u16string statusTip;

    void ResizeParentToFit() override { steps.push_back("resize"); }
    void ShowMessage(const std::string& text) override { steps.push_back("message " + text); }
    void SetPortEntries(const std::vector<std::string>& names, const std::vector<std::string>& descriptions) override {
        EXPECT_EQ(descriptions.size(), names.size());
        this->descriptions = descriptions;
        steps.push_back("entries");
        entries = names;
    }
    void SelectPortEntry(int index) override {
        steps.push_back("select " + std::to_string(index));
        selected = index;
    }
    int SelectedPortEntry() const override { return selected; }
    void ShowPortState(bool open, const std::string& reason) override {
        steps.push_back(open ? "green" : "red");
        portOpen = open;
        portReason = reason;
    }
    void PrepareStatusBar() override { steps.push_back("status bar"); }
    void SetCaption(std::u16string_view caption) override { steps.push_back("caption " + ToUtf8(caption)); }
    void SetBannerFont() override { steps.push_back("banner font"); }
    void FocusForm() override { steps.push_back("focus"); }
    void FocusStart() override { steps.push_back("focus start"); }
    void SetStatusTip(std::u16string_view tip) override { statusTip = tip; }
    void ShowUnitField() override { steps.push_back("unit field"); }
    void FocusUnitField() override { steps.push_back("focus unit"); }
    void UseStationLayout() override { steps.push_back("station layout"); }

    void SetStartText(std::u16string_view text) override { startText = text; }
    void EnableStart(bool enabled) override {
        steps.push_back(enabled ? "start on" : "start off");
        startEnabled = enabled;
    }
    void EnablePortList(bool) override {}
    void ShowErrorList(bool visible) override {
        if (!visible) steps.push_back("error list off");
    }
    void AddErrorLine(std::u16string_view line) override { errorLines.emplace_back(line); }
    void ReplaceLastErrorLine(std::u16string_view) override {}
    void ShowProgress(bool) override {}
    void SetProgressRange(int, int) override {}
    void SetProgressStep(int) override {}
    void StepProgress() override {}
    void SetPaneText(std::u16string_view) override {}
    void SetMessage(std::u16string_view text) override { message = text; }
    void SetBannerText(std::u16string_view) override {}
    void ShowBannerAt(int, int, int, int) override { bannerShown = true; }
    void HideBanner() override { steps.push_back("banner off"); }
};
