// The application below both windows, with a recording toolkit and profile:
// the start-up steps in order and their refusals, the document, and the
// recent-file list kept between runs.

#include "app_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "event_loop.h"
#include "help_text.h"
#include "memory_line.h"
#include "recorded_widgets.h"
#include "text.h"

namespace {

// Stands in for the window system and the stored profile, so that AppShell can be driven without a
// screen and judged by the steps it took. The shell calls the toolkit, which writes down each
// request that matters to the tests and answers from fields set beforehand; the form it makes is a
// real UpdateForm on recorded widgets. Commands travel the other way, through the callbacks handed
// over in CreateWindows, so they can be used only after InitInstance has got that far. The fixture
// holds one toolkit, one profile and one shell, and the tests compare the recorded steps, the
// document's title and the recent-file list.
class RecordingToolkit final : public ShellToolkit {
public:
    // What the shell asked for, in order. Tests clear it after the start-up to look at the later
    // steps alone; the widgets keep a list of their own.
    std::vector<std::string> steps;
    bool windowsCanBeMade = true;
    std::string dialogAnswer;  // what the file dialog returns; empty: cancelled
    // Paths that exist, spelt as the shell asks for them. No disk is touched; a written file is
    // added here.
    std::set<std::string> files;
    // The frame's callbacks, a copy of those given to CreateWindows. Tests call them as a menu or
    // a close button would.
    FrameCommands commands;

    CComPort port;
    EventLoop loop;
    RecordedWidgets widgets;
    // Declared after the port, loop and widgets it is built on, so it is destroyed before them.
    std::unique_ptr<UpdateForm> form;

    void InitCommonControls() override { steps.push_back("common controls"); }
    void Refuse(const std::string& reason) override { steps.push_back("refused: " + reason); }
    bool CreateWindows(const FrameCommands& given) override {
        // Recorded before the attempt can fail, so a start-up refused for want of windows still
        // shows this step.
        steps.push_back("windows");
        if (!windowsCanBeMade) return false;
        commands = given;
        form = std::make_unique<UpdateForm>(port, loop, widgets);
        return true;
    }
    // Valid only once CreateWindows has succeeded; until then there is no form to refer to.
    UpdateForm& Form() override { return *form; }
    void ShowMainWindow() override {
        // The form is set up before the window is seen.
        steps.push_back(widgets.steps.empty() ? "shown before the form's start-up" : "shown");
    }
    std::string ChooseFile(const std::string& proposed, bool save) override {
        steps.push_back(save ? "save dialog proposing " + proposed : "open dialog");
        return dialogAnswer;
    }
    bool WriteEmptyFile(const std::string& path) override {
        steps.push_back("written " + path);
        files.insert(path);
        return true;
    }
    bool FileExists(const std::string& path) override { return files.count(path) != 0; }
    // A fixed working directory keeps the expected paths the same on any machine: opened.txt
    // becomes /work/opened.txt, while a path from the root stays as it is.
    std::string FullPath(const std::string& path) override { return path[0] == '/' ? path : "/work/" + path; }
    void ShowHelp() override { steps.push_back("help"); }
    // The question is recorded together with its text, and the answer is whatever the test has put
    // in closeAnswer.
    bool AskYesNo(std::u16string_view question) override {
        steps.push_back("asked " + ToUtf8(question));
        return closeAnswer;
    }
    bool closeAnswer = false;
};

class RecordingProfile final : public ProfileStore {
public:
    // Both what the shell loads at the start and what it writes back, so a test fills it first and
    // reads it at the end.
    std::vector<std::string> stored;
    // Counts the writes, which shows when the list is saved and not just that it is.
    int saves = 0;
    std::vector<std::string> LoadRecentFiles() override { return stored; }
    void SaveRecentFiles(const std::vector<std::string>& files) override {
        stored = files;
        ++saves;
    }
};

class AppShellTest : public ::testing::Test {
protected:
    AppShellTest() {
        // Replaces the search for serial ports, so the list does not depend on the machine running
        // the test.
        shell->SetPortDiscovery([](std::vector<std::string>& names) {
            names = {"ttyBRIVANE9"};
            return true;
        });
    }
    // Counts the runs of the form's start-up by the "resize" step that each leaves among the
    // widgets' steps.
    int InitialUpdates() const {
        return static_cast<int>(std::count(toolkit.widgets.steps.begin(), toolkit.widgets.steps.end(), "resize"));
    }

    MemoryLine demo;  // outlives the form that runs on it
    RecordingToolkit toolkit;
    RecordingProfile profile;
    // Declared last, so it goes first, while the toolkit and profile it uses still exist. Held by
    // pointer so that a test can end the shell early and see what it writes on the way out.
    std::unique_ptr<AppShell> shell = std::make_unique<AppShell>(toolkit, profile);
};

// What the help window names of the image, below its text, for each verdict.
TEST(AboutRelease, NamesWhatTheStationFoundOfTheImage) {
    // The release and signer stay filled in for all three verdicts; the unsigned one must name
    // neither.
    ImageRelease release;
    release.release = "V1.08";
    release.signer = "3f2a9c0d11e4b7a2";
    const std::pair<TrustVerdict, std::u16string> cases[] = {
        {TrustVerdict::Checked, u"подписана 3f2a9c0d11e4b7a2, выпуск V1.08, проверена"},
        {TrustVerdict::NotChecked, u"подписана 3f2a9c0d11e4b7a2, выпуск V1.08, доверенных ключей нет, не проверена"},
        {TrustVerdict::Unsigned, u"без подписи"},
    };
    for (const auto& [verdict, said] : cases) {
        release.verdict = verdict;
        // Two line breaks set the line about the image apart from the help text above it.
        std::u16string expected = u"\r\n\r\nОбраз: ";
        expected += said;
        EXPECT_EQ(AboutRelease(release), expected);
    }
}

TEST_F(AppShellTest, StartUpRunsItsStepsInOrder) {
    shell->SetDemoLine(&demo);
    ASSERT_TRUE(shell->InitInstance({"brivane", "--port", "ttyNAMED"}));
    EXPECT_EQ(toolkit.steps, (std::vector<std::string>{"common controls", "windows", "shown"}));
    EXPECT_EQ(InitialUpdates(), 1);
    // The demo device's own line first, then the named port, then the machine's.
    EXPECT_EQ(toolkit.widgets.entries, (std::vector<std::string>{"DEMO", "ttyNAMED", "ttyBRIVANE9"}));
    EXPECT_TRUE(toolkit.widgets.portOpen);
    EXPECT_EQ(shell->Document().Title(), "Untitled");

    // Leaves the start-up behind, so the next comparison sees the help step alone.
    toolkit.steps.clear();
    // Goes through the command given to the frame, which also shows that the start-up connected
    // it.
    toolkit.commands.appAbout();
    EXPECT_EQ(toolkit.steps, std::vector<std::string>{"help"});
}

// --scan: the serial's row is there before the window is seen, and the keyboard starts in it.
TEST_F(AppShellTest, ScanningShowsTheSerialsFieldAndPutsTheFocusThere) {
    shell->SetDemoLine(&demo);
    ASSERT_TRUE(shell->InitInstance({"brivane", "--scan", "--unit-pattern", "U-[0-9]{4}"}));
    const auto& steps = toolkit.widgets.steps;
    // Finds the first place a step was recorded, or the end when it never was; comparing two
    // places compares their order.
    const auto at = [&](const std::string& step) { return std::find(steps.begin(), steps.end(), step); };
    // A missing step would give the end, which must not be dereferenced or taken for a place in
    // the order.
    ASSERT_NE(at("unit field"), steps.end());
    EXPECT_LT(at("unit field"), at("resize")) << "the frame is fitted round the grown form";
    // The focus is set last, so no later step of the start-up can take it away from the serial's
    // field.
    EXPECT_EQ(steps.back(), "focus unit");
}

// Station and scan mode lay the form out with the banner's band before the
// frame is fitted round it; an update of one device keeps the form as it always was.
class AppShellLayoutTest : public AppShellTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(AppShellLayoutTest, StationAndScanModeGrowTheFormBeforeTheFrameIsFitted) {
    shell->SetDemoLine(&demo);
    ASSERT_TRUE(shell->InitInstance(GetParam()));
    const auto& steps = toolkit.widgets.steps;
    const auto layout = std::find(steps.begin(), steps.end(), "station layout");
    // Three of the argument lists name a mode after the program's name and the fourth has the name
    // alone, so the length tells them apart.
    const bool station = GetParam().size() > 1;
    EXPECT_EQ(layout != steps.end(), station);
    if (station) {
        EXPECT_LT(layout, std::find(steps.begin(), steps.end(), "resize"));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, AppShellLayoutTest,
                         ::testing::Values(std::vector<std::string>{"brivane", "--scan"},
                                           std::vector<std::string>{"brivane", "--station"},
                                           std::vector<std::string>{"brivane", "--station", "--scan"},
                                           std::vector<std::string>{"brivane"}));

// Empty: unset.
void SetEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    ::_putenv_s(name, value.c_str());
#else
    // An empty value given to setenv would leave the variable set but empty, whereas _putenv_s
    // removes it, so here the removal is asked for by name.
    if (value.empty()) {
        ::unsetenv(name);
    } else {
        ::setenv(name, value.c_str(), 1);
    }
#endif
}

TEST_F(AppShellTest, WhatStopsTheStartUpIsSaidAndNothingMoreRuns) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        bool windowsCanBeMade;
        // The whole list is compared, so a step too many fails as much as a missing one. Bad
        // options must be refused before any window is made; a missing document is found only
        // afterwards.
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {"an unknown option",
         {"brivane", "--bogus"},
         true,
         {"common controls",
          "refused: unknown option --bogus (options: --port NAME, --demo, --station, --log FILE, "
          "--db CONNECTION, --station-name NAME, --scan, --unit-pattern REGEX, --once, --approved-only, --pilot, "
          "--rule-max-age HOURS, --trusted-keys DIR, --version, --help)"}},
        {"--pilot without --approved-only",
         {"brivane", "--station", "--pilot"},
         true,
         {"common controls", "refused: --pilot goes with --approved-only"}},
        {"--approved-only without a station",
         {"brivane", "--approved-only", "--db", "DSN=line"},
         true,
         {"common controls", "refused: --approved-only goes with --station"}},
        {"--approved-only without a database",
         {"brivane", "--station", "--approved-only"},
         true,
         {"common controls", "refused: --approved-only reads the line's database: --db CONNECTION, or BRIVANE_DB"}},
        {"--rule-max-age of no hours",
         {"brivane", "--station", "--approved-only", "--db", "DSN=line", "--rule-max-age", "0"},
         true,
         {"common controls", "refused: --rule-max-age takes a whole number of hours from 1 to 8760"}},
        {"--once without --scan", {"brivane", "--once"}, true, {"common controls", "refused: --once goes with --scan"}},
        {"a URI for a connection string",
         {"brivane", "--db", "postgresql://station:pw@host/brivane"},
         true,
         {"common controls",
          "refused: --db is a URI, not an ODBC connection string: write DSN=line1, or Driver={PostgreSQL "
          "Unicode};Server=...;Database=...;Uid=...;Pwd=..."}},
        {"a pattern without --scan",
         {"brivane", "--unit-pattern", "U-[0-9]+"},
         true,
         {"common controls", "refused: --unit-pattern goes with --scan"}},
        {"a document that is not there",
         {"brivane", "missing.txt"},
         true,
         {"common controls", "windows", "refused: cannot open missing.txt: no such file"}},
        {"windows that cannot be made",
         {"brivane"},
         false,
         {"common controls", "windows", "refused: Failed to create empty document."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A toolkit of its own for each case, so that no steps are carried over from the one
        // before.
        RecordingToolkit refusing;
        refusing.windowsCanBeMade = c.windowsCanBeMade;
        AppShell app(refusing, profile);
        EXPECT_FALSE(app.InitInstance(c.arguments));
        EXPECT_EQ(refusing.steps, c.steps);
        // Even where the windows were made, the form's start-up must not have touched a widget.
        EXPECT_TRUE(refusing.widgets.steps.empty());
    }
    // BRIVANE_DB alike, when no --db stands in its place.
    SetEnvironment("BRIVANE_DB", "host=db user=station password=pw");
    RecordingToolkit refusing;
    AppShell app(refusing, profile);
    EXPECT_FALSE(app.InitInstance({"brivane"}));
    const std::vector<std::string> steps = {
        "common controls",
        "refused: BRIVANE_DB names neither DSN= nor Driver=, so it is no ODBC connection string: write DSN=line1, or "
        "Driver={PostgreSQL Unicode};Server=...;Database=...;Uid=...;Pwd=..."};
    EXPECT_EQ(refusing.steps, steps);
    RecordingToolkit taking;
    AppShell named(taking, profile);
    // The unknown option stops the start-up in any case. Which refusal appears is the point: it
    // names the option and not BRIVANE_DB, which still holds the bad value.
    EXPECT_FALSE(named.InitInstance({"brivane", "--db", "DSN=line1", "--bogus"}));
    // Guards the index below: the common controls, then the refusal.
    ASSERT_EQ(taking.steps.size(), 2u);
    EXPECT_EQ(taking.steps[1].rfind("refused: unknown option --bogus", 0), 0u) << "--db stands in BRIVANE_DB's place";
    // The environment belongs to the whole process, so the bad value would make later tests refuse
    // to start.
    SetEnvironment("BRIVANE_DB", "");
}

TEST_F(AppShellTest, TheRecentFileListKeepsFourNewestFirstAndIsWrittenBack) {
    // The list is already full at four, so the file opened next pushes out the oldest, /old/4.
    profile.stored = {"/old/1", "/old/2", "/old/3", "/old/4"};
    toolkit.files = {"opened.txt"};
    ASSERT_TRUE(shell->InitInstance({"brivane", "opened.txt"}));
    EXPECT_EQ(shell->RecentFiles(), (std::vector<std::string>{"/work/opened.txt", "/old/1", "/old/2", "/old/3"}));
    EXPECT_EQ(shell->Document().Title(), "opened.txt");

    toolkit.dialogAnswer = "/old/2";
    shell->OnFileOpen();  // one already listed moves to the top
    // The path was third and moves to the front. The list still has four entries, with none
    // doubled and none lost.
    EXPECT_EQ(shell->RecentFiles(), (std::vector<std::string>{"/old/2", "/work/opened.txt", "/old/1", "/old/3"}));
    EXPECT_EQ(InitialUpdates(), 2);  // opening runs the form's start-up again

    toolkit.dialogAnswer.clear();
    shell->OnFileOpen();  // cancelled: nothing changes
    EXPECT_EQ(shell->RecentFiles().front(), "/old/2");
    EXPECT_EQ(InitialUpdates(), 2);

    // Three changes were tried and nothing has been written yet; the list is saved when the shell
    // goes.
    EXPECT_EQ(profile.saves, 0);
    // Destroying the shell is what writes the list. The profile is a member of the fixture and
    // outlives it, so it can be read afterwards.
    shell.reset();
    EXPECT_EQ(profile.stored, (std::vector<std::string>{"/old/2", "/work/opened.txt", "/old/1", "/old/3"}));
}

TEST_F(AppShellTest, NewForgetsThePathAndSaveWritesAnEmptyFile) {
    ASSERT_TRUE(shell->InitInstance({"brivane"}));
    toolkit.steps.clear();
    toolkit.dialogAnswer = "/work/saved.brv";
    // The dialog's answer becomes the document's path, which is why the second save records a
    // write and no dialog.
    shell->OnFileSave();  // no path yet: asked for, proposing the title
    shell->OnFileSave();  // then written where it is, without asking
    EXPECT_EQ(toolkit.steps, (std::vector<std::string>{"save dialog proposing Untitled", "written /work/saved.brv",
                                                       "written /work/saved.brv"}));
    EXPECT_EQ(shell->Document().Title(), "saved.brv");
    // Saved twice but listed once.
    EXPECT_EQ(shell->RecentFiles(), std::vector<std::string>{"/work/saved.brv"});

    shell->OnFileNew();
    EXPECT_EQ(shell->Document().Title(), "Untitled");
    // New runs the form's start-up again: one from InitInstance, one from here.
    EXPECT_EQ(InitialUpdates(), 2);
}

// While an update runs, New and Open would rerun the start-up and reopen the
// port under it; closing while blocks are being sent asks first.
TEST_F(AppShellTest, AnUpdateIsGuardedFromNewOpenAndAnUnaskedClose) {
    shell->SetDemoLine(&demo);
    ASSERT_TRUE(shell->InitInstance({"brivane"}));
    // The form exists only after InitInstance, and the toolkit keeps owning it.
    UpdateForm& form = *toolkit.form;
    // Asks the controller afresh at each call, since the phase changes while the loop runs.
    const auto phase = [&] { return form.Controller().Phase(); };
    EXPECT_TRUE(toolkit.commands.canClose());  // idle: closes at once

    form.OnStartStop();
    ASSERT_EQ(phase(), UpdatePhase::Waiting);
    EXPECT_TRUE(toolkit.commands.canClose());  // waiting: nothing written yet
    // Nothing moves unless the test runs the loop. It is run until blocks are being sent, the
    // phase in which closing must ask.
    ASSERT_TRUE(toolkit.loop.RunUntil([&] { return phase() == UpdatePhase::Transferring; }, std::chrono::seconds(5)));

    toolkit.steps.clear();
    // With an answer ready, an Open that got past the guard would find a file and leave its traces
    // in the steps and the start-up count.
    toolkit.dialogAnswer = "/work/other.brv";
    toolkit.commands.fileNew();
    toolkit.commands.fileOpen();
    // Still the one start-up from InitInstance.
    EXPECT_EQ(InitialUpdates(), 1);
    EXPECT_TRUE(toolkit.steps.empty()) << "no dialog while an update runs";

    const std::string asked = "asked " + ToUtf8(kCloseMidUpdateQuestion);
    toolkit.closeAnswer = false;
    EXPECT_FALSE(toolkit.commands.canClose());
    EXPECT_EQ(phase(), UpdatePhase::Transferring);  // No: the update goes on
    toolkit.closeAnswer = true;
    EXPECT_TRUE(toolkit.commands.canClose());
    // One question for each of the two attempts to close, and nothing in between.
    EXPECT_EQ(toolkit.steps, (std::vector<std::string>{asked, asked}));

    form.OnStartStop();  // the button is off while sending; Stop as the session would end it
    // Stopping takes effect through the loop, so it has to run until the controller reports the
    // end.
    ASSERT_TRUE(toolkit.loop.RunUntil([&] { return !form.Controller().Running(); }, std::chrono::seconds(5)));
    toolkit.commands.fileNew();
    // The guard lifts with the end of the update: the same command that did nothing before now
    // reruns the start-up.
    EXPECT_EQ(InitialUpdates(), 2);
}

TEST(HelpWindow, OpensRightOfTheMainWindowAndAbove) {
    // The position is x = 400 + 269 = 669 and y = 123 - 42 = 81.
    const WindowPoint at = HelpWindowPosition({400, 123}, 269);
    EXPECT_EQ(at.x, 669);
    EXPECT_EQ(at.y, 81);
    // The 42 pixels are those of 96 DPI: 63 at 144, 53 at 120 (rounded).
    EXPECT_EQ(HelpWindowPosition({400, 123}, 269, 144).y, 60);
    // 42 × 120 / 96 = 52.5, which rounds up to 53, so y = 123 - 53 = 70; cutting off the half
    // would give 71.
    EXPECT_EQ(HelpWindowPosition({400, 123}, 269, 120).y, 70);
}

}  // namespace
