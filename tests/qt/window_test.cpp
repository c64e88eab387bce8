// The window through its real widgets, on Qt's offscreen platform, against
// simulated devices on pseudo-terminals.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>

#include "about_dlg.h"
#include "brivane_app.h"
#include "brivane_view.h"
#include "device_simulator.h"
#include "firmware_image.h"
#include "main_frame.h"
#include "notice_text.h"
#include "protocol.h"
#include "unit_entry.h"
#include "update_presenter.h"

namespace {

using namespace std::chrono_literals;

// Base of the window tests: a simulated device, the application, and the port names its discovery
// reports. A test calls Launch first, as View() and Frame() are used only after InitInstance; then
// it drives the widgets and lets WaitFor run the event loop until the device has answered.
class Window : public ::testing::Test {
protected:
    // Declared before the application and so destroyed after it: the window is gone before the
    // line it talks to.
    DeviceSimulator device;
    std::unique_ptr<CBrivaneApp> app = std::make_unique<CBrivaneApp>();
    std::vector<std::string> ports;

    // A derived fixture passes its device's options here. Its Options() is static because it is
    // called before any part of the object has been constructed.
    explicit Window(DeviceOptions options = {}) : device(std::move(options)) {}

    // Starts the device before the application, since the port has to exist when start-up opens
    // it. The word DEVICE in the list stands for the pseudo-terminal's path, which is known only
    // once the device runs; other names go through unchanged, so a missing port can be listed
    // beside the real one.
    void Launch(std::vector<std::string> discovered, std::vector<std::string> options = {}) {
        ASSERT_TRUE(device.Start()) << device.Error();
        ports = std::move(discovered);
        for (auto& p : ports) {
            if (p == "DEVICE") p = device.PortPath();
        }
        // Replaces the search for ports, so the list holds what the test gave and not what the
        // machine has. It reads the member each time it is called, so a second start-up finds the
        // same names.
        app->SetPortDiscovery([this](std::vector<std::string>& names) {
            names = ports;
            return true;
        });
        // The application expects the program's name in front, as in argv; a test lists only the
        // options after it.
        options.insert(options.begin(), "brivane");
        ASSERT_TRUE(app->InitInstance(options));
    }
    CBrivaneView* View() const { return app->View(); }
    CMainFrame* Frame() const { return app->MainFrame(); }
    QStringList ListedPorts() const {
        QStringList names;
        for (int i = 0; i < View()->PortList()->count(); ++i) names << View()->PortList()->itemText(i);
        return names;
    }

public:
    // Runs the event loop until the condition holds. (QTest::qWaitFor sleeps
    // 10 ms between its looks, which would slow every block's round trip.)
    static bool WaitFor(const std::function<bool()>& condition, int ms = 30'000) {
        // The timers run only inside exec(), so the look before it matters: a condition that
        // already holds returns without entering the loop. The timeout merely quits the loop, and
        // the last look tells success from running out of time. The condition is therefore called
        // many times, once more after it has held, and must change nothing.
        QEventLoop loop;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (condition()) loop.quit();
        });
        look.start(5);
        // The loop is the receiver, so if the condition holds early the pending shot dies with the
        // loop instead of firing at a destroyed object.
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        if (!condition()) loop.exec();
        return condition();
    }
    // What a fresh start-up shows, shared by the first launch and the Ctrl+N rerun. The idle panes
    // 1 and 2 hold a single space, not an empty text.
    void ExpectAfterStartUp() const {
        EXPECT_FALSE(View()->ErrorList()->isVisible());
        EXPECT_FALSE(View()->Banner()->isVisible());
        EXPECT_FALSE(View()->Progress()->isVisible());
        EXPECT_EQ(Frame()->m_wndStatusBar.PaneText(1), " ");
        EXPECT_EQ(Frame()->m_wndStatusBar.PaneText(2), " ");
        EXPECT_EQ(View()->PortList()->currentIndex(), 0);
    }
};

TEST_F(Window, StartUpState) {
    Launch({"DEVICE", "ttyBRIVANE_MISSING"});
    EXPECT_TRUE(View()->StartButton()->isEnabled());
    EXPECT_EQ(View()->StartButton()->text(), "Start");
    EXPECT_EQ(ListedPorts(), (QStringList{QString::fromStdString(device.PortPath()), "ttyBRIVANE_MISSING"}));
    EXPECT_TRUE(View()->PortOpen());
    EXPECT_TRUE(View()->PortState()->IsOpen());
    // The port is a global object, not a part of the window, so it is checked beside the
    // indicator: the two could disagree.
    EXPECT_TRUE(g_comPort.IsOpen());
    EXPECT_EQ(g_comPort.PortName(), device.PortPath());
    ExpectAfterStartUp();
    EXPECT_EQ(Frame()->m_wndStatusBar.PaneText(0), "Ready");
    EXPECT_EQ(Frame()->windowTitle(), QString::fromUtf16(u"  Обновление ПО RV270-4K_V1.07"));
    EXPECT_EQ(Frame()->focusWidget(), View()->StartButton()) << "Space or Enter starts at once";
    View()->PortList()->setFocus();
    // Queued before the dialog opens, because OnAppAbout returns only once the dialog is closed.
    // The shot fires inside the dialog's own event loop, when it is the active modal widget.
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    app->OnAppAbout();  // modal: returns when closed
    EXPECT_EQ(Frame()->focusWidget(), View()->StartButton()) << "and again after help";
    EXPECT_EQ(Frame()->pos(), QPoint(400, 100));
    EXPECT_EQ(Frame()->centralWidget()->width(), View()->width());  // shrunk to the form
    // Equal minimum and maximum sizes are what pins a Qt window to one size.
    EXPECT_EQ(Frame()->minimumSize(), Frame()->maximumSize());      // and not resizable
    EXPECT_FALSE(Frame()->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

    // The one menu item, and its prompt in pane 0 while highlighted.
    const auto menus = Frame()->menuBar()->actions();
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus[0]->text(), QString::fromUtf16(u"&Помощь"));
    const auto items = menus[0]->menu()->actions();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->text(), QString::fromUtf16(u"&Работа с приложением..."));
    // Sends the frame the status tip that highlighting the item would send, without opening the
    // menu.
    items[0]->showStatusText(Frame());
    EXPECT_EQ(Frame()->m_wndStatusBar.PaneText(0), QString::fromUtf16(u"Подсказка"));
    // An empty tip is what Qt sends when the highlight leaves an item; pane 0 must then return to
    // its own text.
    QStatusTipEvent left{QString()};
    QApplication::sendEvent(Frame(), &left);
    EXPECT_EQ(Frame()->m_wndStatusBar.PaneText(0), "Ready");
}

// A device that is never switched on: the update stays waiting.
class WindowWithDeviceOff : public Window {
protected:
    WindowWithDeviceOff() : Window(Options()) {}
    static DeviceOptions Options() {
        DeviceOptions options;
        // An hour is far beyond the waits in this test, so the device stays silent throughout.
        options.powerOnDelay = std::chrono::hours(1);
        return options;
    }
};

TEST_F(WindowWithDeviceOff, SwitchingToAPortThatFailsMidWaitLeavesNoPortOpen) {
    Launch({"DEVICE", "ttyBRIVANE_MISSING"});
    ASSERT_TRUE(g_comPort.IsOpen());
    View()->StartButton()->click();  // waiting: the port list stays enabled
    ASSERT_TRUE(View()->PortList()->isEnabled());
    // Setting the index from code does not emit activated, which Qt keeps for a choice made by the
    // user. The signal is emitted by hand to make the form act on the new entry.
    View()->PortList()->setCurrentIndex(1);
    emit View()->PortList()->activated(1);
    EXPECT_FALSE(View()->PortState()->IsOpen());
    EXPECT_FALSE(g_comPort.IsOpen());
    EXPECT_EQ(View()->PortList()->currentIndex(), 1);

    // Requests go on into no port until Stop; nothing breaks: the third WAIT text.
    ASSERT_TRUE(WaitFor([&] { return Frame()->m_wndStatusBar.PaneText(1) == "  WAIT"; }, 5000));
    // Losing the port does not end the update: it is still waiting, and it takes the click on the
    // same button, now as Stop, to end it.
    EXPECT_TRUE(View()->Controller().Phase() == UpdatePhase::Waiting);
    View()->StartButton()->click();
    EXPECT_FALSE(View()->Controller().Running());
    EXPECT_EQ(View()->StartButton()->text(), "Start");
}

// An empty list leaves nothing to open, yet Start stays enabled and start-up still succeeds.
TEST_F(Window, NoPortsAtAll) {
    Launch({});
    EXPECT_EQ(View()->PortList()->count(), 0);
    EXPECT_FALSE(View()->PortState()->IsOpen());
    EXPECT_TRUE(View()->StartButton()->isEnabled());
}

TEST_F(Window, AWholeUpdateFromAClickOnStart) {
    Launch({"DEVICE"});
    // A real mouse event at the button's centre, so the button must be visible, enabled and
    // reachable, which a call of click() would not show.
    QTest::mouseClick(View()->StartButton(), Qt::LeftButton);
    EXPECT_EQ(View()->StartButton()->text(), "Stop");
    // The progress bar appearing marks the change from waiting to sending. While waiting, Start
    // reads Stop and can be clicked; from here on both it and the port list are locked.
    ASSERT_TRUE(WaitFor([&] { return View()->Progress()->isVisible(); }));
    EXPECT_FALSE(View()->StartButton()->isEnabled());
    EXPECT_FALSE(View()->PortList()->isEnabled());
    EXPECT_EQ(View()->Progress()->maximum(), 645);

    // The last acceptance; the banner's slide is the controller's and the session's to test.
    ASSERT_TRUE(WaitFor([&] { return View()->Controller().Phase() == UpdatePhase::Delivered; }));
    EXPECT_TRUE(View()->Banner()->isVisible());
    EXPECT_EQ(View()->Banner()->geometry(), QRect(7, 70, 300, 80));
    EXPECT_EQ(View()->Banner()->text(),
              QString::fromUtf16(u" Обновление программы                   завершено успешно"));
    EXPECT_FALSE(View()->Progress()->isVisible());
    EXPECT_FALSE(View()->ErrorList()->isVisible());

    const auto blocks = device.ReceivedBlocks();
    // The count is asserted first because the loop below indexes the image by the received blocks.
    // The image is loaded anew from the embedded firmware, so what arrived on the line is compared
    // with the source and not with the sender's own copy.
    ASSERT_EQ(blocks.size(), 645u);
    auto image = std::make_unique<FirmwareImage>();
    ASSERT_TRUE(LoadFirmwareImage(*image, EmbeddedFirmware()).Ok());
    for (std::size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(blocks[i], image->blocks[i]) << i;
}

// --station: one click on Start, then device after device as each is switched on.
class StationWindow : public Window {
protected:
    StationWindow() : Window(Options()) {}
    static DeviceOptions Options() {
        DeviceOptions options;
        // An updated device goes off, as one unplugged from the station would, so the next one has
        // to be switched on separately.
        options.offAfterUpdate = true;
        return options;
    }
};

TEST_F(StationWindow, UpdatesTwoDevicesInTurnWithoutAClick) {
    Launch({"DEVICE"}, {"--station"});
    auto image = std::make_unique<FirmwareImage>();
    ASSERT_TRUE(LoadFirmwareImage(*image, EmbeddedFirmware()).Ok());
    // The only click until the end of the loop: the second device must be taken without another.
    QTest::mouseClick(View()->StartButton(), Qt::LeftButton);
    for (int updated = 1; updated <= 2; ++updated) {
        SCOPED_TRACE(updated);
        ASSERT_TRUE(WaitFor([&] { return device.ReceivedBlocks().size() == 645u; }));
        const auto blocks = device.ReceivedBlocks();
        for (std::size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(blocks[i], image->blocks[i]) << i;
        // The last block reaching the device comes before its outcome is shown, hence a second
        // wait. The counts expected are 1 and 0 after the first device, 2 and 0 after the second.
        ASSERT_TRUE(WaitFor([&] {
            return Frame()->m_wndStatusBar.PaneText(0) == QString::fromStdU16String(StationCounts(updated, 0));
        })) << Frame()->m_wndStatusBar.PaneText(0).toStdString();
        // A tooltip on the pane marks a text that was cut. Only when there is none must the text
        // fit, measured in the font of a plain label.
        if (Frame()->m_wndStatusBar.PaneToolTip(0).isEmpty()) {
            const QLabel probe;
            EXPECT_LE(probe.fontMetrics().horizontalAdvance(Frame()->m_wndStatusBar.PaneText(0)),
                      Frame()->m_wndStatusBar.GetItemRect(0).width())
                << "a text cut short has its tooltip";
        }
        // Done after the first device only. After the second nothing is switched on, so the
        // station is left waiting for a third.
        if (updated == 1) device.Reconfigure(Options());  // the next device is switched on
    }
    // Waiting for a third by itself, the two outcomes listed.
    ASSERT_TRUE(WaitFor([&] { return View()->StartButton()->text() == "Stop"; }));
    EXPECT_TRUE(View()->ErrorList()->isVisible());
    EXPECT_EQ(View()
                  ->ErrorList()
                  ->findItems(QString::fromStdU16String(std::u16string(kOutcomeSuccess)), Qt::MatchExactly)
                  .size(),
              2);
    // The button reads Stop at this point, so this click ends the waiting that the station began
    // by itself.
    QTest::mouseClick(View()->StartButton(), Qt::LeftButton);
    EXPECT_FALSE(View()->Controller().Running());
}

// --scan: the serial's row under the list, fitted, with the keyboard in it;
// Enter arms the port with what was typed, and the keyboard is back in the
// field after the device, wherever it went meanwhile.
TEST_F(StationWindow, AScannedSerialArmsThePortAndTheFocusComesBackToTheField) {
    // Both options are needed for this form: --station repeats the updates, --scan adds the row
    // for the serial.
    Launch({"DEVICE"}, {"--station", "--scan"});
    QLineEdit* field = View()->UnitField();
    QLabel* label = View()->UnitLabel();
    ASSERT_TRUE(field->isVisible());
    ASSERT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), QString::fromUtf16(u"Заводской номер:"));
    const DialogUnits du;
    // The form's height is given in dialog units, and du.Y turns it into pixels for the current
    // font, so the check holds at other fonts and scales too.
    EXPECT_EQ(View()->height(), du.Y(StationFormHeight(true)));
    EXPECT_TRUE(View()->rect().contains(field->geometry()));
    // The window's content is the form and the status bar with no gap or overlap, even with the
    // extra row.
    EXPECT_EQ(Frame()->centralWidget()->height(), View()->height() + Frame()->m_wndStatusBar.height());
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
    EXPECT_LE(label->geometry().right(), field->geometry().left());
    EXPECT_EQ(Frame()->focusWidget(), field);
    // Unlike plain station mode, where a click starts the run, here a serial has to be entered
    // first.
    EXPECT_FALSE(View()->Controller().Running());

    // Typed as key events and ended with Return, the way a keyboard-like scanner delivers a code.
    QTest::keyClicks(field, "U-0001");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(View()->Controller().Running());
    // The field is emptied as soon as the serial is taken, so the next scan does not run on from
    // this one.
    EXPECT_TRUE(field->text().isEmpty());
    // The focus is moved away on purpose; otherwise finding it in the field after the update would
    // prove nothing.
    View()->PortList()->setFocus();
    ASSERT_TRUE(WaitFor([&] { return device.ReceivedBlocks().size() == 645u; }));
    ASSERT_TRUE(
        WaitFor([&] { return Frame()->m_wndStatusBar.PaneText(0) == QString::fromStdU16String(StationCounts(1, 0)); }));
    ASSERT_TRUE(WaitFor([&] { return Frame()->focusWidget() == field; }));
    // Each piece of a wrapped line carries the whole line as its tooltip.
    QSet<QString> headings;
    for (int i = 0; i < View()->ErrorList()->count(); ++i) {
        const QString whole = View()->ErrorList()->item(i)->toolTip();
        // Pieces of one heading share one tooltip and fall together in the set. One entry at the
        // end therefore means one run under this serial, into however many pieces its heading was
        // wrapped.
        if (whole.endsWith(QString::fromUtf16(u", № U-0001 ——"))) headings.insert(whole);
    }
    EXPECT_EQ(headings.size(), 1);

    // The space is what makes this serial unacceptable. The refusal is the last thing listed, and
    // its whole text is read from the tooltip since the line itself may be wrapped.
    QTest::keyClicks(field, "U 0002");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(View()->ErrorList()->item(View()->ErrorList()->count() - 1)->toolTip(),
              QString::fromUtf16(u"Номер «U 0002» не принят: нужно от 1 до 64 знаков ASCII без пробелов"));
    EXPECT_FALSE(View()->Controller().Running());
    QTest::mouseClick(View()->StartButton(), Qt::LeftButton);
    EXPECT_EQ(View()->StartButton()->text(), "Start");
}

// Station and scan mode: the list, the serial's row and the banner keep to
// rows of their own wherever the banner slides, the banner's text whole at its
// start; a unit's heading and a refusal read whole in the list however long,
// wrapped to its width. Run again at scales of 1.25 and 1.5.
class StationLayout : public StationWindow {
protected:
    // Checks the form's geometry first, then the banner at each step of its slide, then long lines
    // in the list. The widgets are driven through the UpdateView interface directly, so no update
    // has to run. The flag must match the options given to Launch, because it selects the expected
    // height and rows.
    void ExpectNothingCoveredOrCut(bool scan) {
        const DialogUnits du;
        EXPECT_EQ(View()->height(), du.Y(StationFormHeight(scan)));
        EXPECT_EQ(Frame()->centralWidget()->height(), View()->height() + Frame()->m_wndStatusBar.height());
        UpdateView& form = *View();
        QListWidget* list = View()->ErrorList();
        form.ShowErrorList(true);
        std::vector<QRect> rows = {list->geometry()};
        if (scan) rows.insert(rows.end(), {View()->UnitLabel()->geometry(), View()->UnitField()->geometry()});
        // Compares the list with the label and the field. Without scan mode the list is the only
        // row and the loop does not run.
        for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_FALSE(rows[0].intersects(rows[i])) << i;
        QLabel* banner = View()->Banner();
        form.SetBannerText(kBannerText);
        // The bound is inclusive, so both the first and the last position of the slide are
        // checked.
        for (int step = 0; step <= kBannerSteps; ++step) {
            form.ShowBannerAt(kBannerX, kBannerY + step, kBannerWidth, kBannerHeight);
            const QRect at = banner->geometry();
            for (const QRect& row : rows) ASSERT_FALSE(at.intersects(row)) << "step " << step;
            // At some step the banner may have no area left, and an empty rectangle is contained
            // in nothing. Only a banner with an area is required to lie within the form.
            if (!at.isEmpty()) {
                ASSERT_TRUE(View()->rect().contains(at)) << "step " << step;
            }
            // The text has to be whole only where the banner starts; at later steps only its place
            // is checked.
            if (step > 0) continue;
            const QRect text =
                banner->fontMetrics().boundingRect(banner->contentsRect(), Qt::TextWordWrap, banner->text());
            EXPECT_TRUE(banner->contentsRect().contains(text))
                << text.width() << "x" << text.height() << " in " << at.width() << "x" << at.height();
        }

        UnitEntry entry(*UnitPattern::Make(""));
        // Three texts too long for one row: a heading at its widest, with a long port path, a
        // four-digit number and a serial of 64 characters, and two answers of Take, one for a
        // serial as long as the field allows and one for a serial with a space.
        const std::u16string lines[] = {
            RunHeading(23, 59, 59, u"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZ3J7-if00-port0", 9999,
                       std::u16string(64, u'7')),
            *entry.Take(std::string(kUnitRow.maxChars, 'U'), std::nullopt),
            *entry.Take("U 0002", std::nullopt),
        };
        // Room the item view keeps on each side of an item's text: the style's focus frame margin
        // plus one pixel. It counts twice against the viewport's width.
        const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
        // Enough short lines to bring out the vertical scroll bar, which narrows the viewport. A
        // line that fits now also fits in a list without the bar.
        for (int i = 0; i < 30; ++i) form.AddErrorLine(u"Ошибка записи блока N:1");
        int before = 0;
        for (const auto& line : lines) {
            // The index of the new line's first piece: everything from here to the end of the list
            // belongs to this line.
            before = list->count();
            form.AddErrorLine(line);
            // The list lays out its items and updates its scroll bars when events are processed;
            // measured before that, the viewport could still have its old width.
            QApplication::processEvents();
            ASSERT_TRUE(list->verticalScrollBar()->isVisible());
            QString joined;
            for (int i = before; i < list->count(); ++i) {
                const QString piece = list->item(i)->text();
                EXPECT_LE(list->fontMetrics().horizontalAdvance(piece) + 2 * margin, list->viewport()->width())
                    << piece.toStdString();
                EXPECT_EQ(list->item(i)->toolTip(), QString::fromStdU16String(line));
                joined += piece;
            }
            EXPECT_GT(list->count() - before, 1) << "wrapped";
            // Blanks may be lost where a line is broken, so both sides are compared without them:
            // any other character missing or doubled would show.
            EXPECT_EQ(joined.remove(' '), QString::fromStdU16String(line).remove(' ')) << "whole";
            EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0) << "nothing to scroll to sideways";
        }
        // A line said again in its place takes the place of all its pieces.
        form.ReplaceLastErrorLine(UnitWaitsLine("U-0003"));
        // The position comes from the last line of the loop. If that line began at index 40 and
        // took two pieces, the list held 42 items; the replacement leaves 41, with the new text at
        // index 40.
        ASSERT_EQ(list->count(), before + 1);
        EXPECT_EQ(list->item(before)->text(), QString::fromStdU16String(UnitWaitsLine("U-0003")));
    }
};

TEST_F(StationLayout, InScanModeNothingIsCoveredOrCut) {
    Launch({"DEVICE"}, {"--station", "--scan"});
    ExpectNothingCoveredOrCut(true);
}

TEST_F(StationLayout, InStationModeNothingIsCoveredOrCut) {
    Launch({"DEVICE"}, {"--station"});
    ExpectNothingCoveredOrCut(false);
}

// A station running for days: the list keeps its newest lines, the oldest go.
TEST_F(Window, TheErrorListKeepsItsNewestLines) {
    Launch({"DEVICE"});
    for (int i = 0; i < kMaxErrorListLines + 5; ++i) View()->AddErrorLine(FormatText(u"line %d", i));
    ASSERT_EQ(View()->ErrorList()->count(), kMaxErrorListLines);
    EXPECT_EQ(View()->ErrorList()->item(0)->text(), "line 5");
    EXPECT_EQ(View()->ErrorList()->item(kMaxErrorListLines - 1)->text(),
              QString("line %1").arg(kMaxErrorListLines + 4));
}

// What each call of the update makes of the form's widgets.
TEST_F(Window, EachUpdateCallShowsOnItsWidget) {
    Launch({"DEVICE"});
    UpdateView& form = *View();
    CStatusBar& bar = Frame()->m_wndStatusBar;
    // One call and what it must leave visible. The name is printed on a failure, since the loop
    // that checks the cases is common to them all.
    struct Case {
        const char* name;
        std::function<void()> call;
        std::function<bool()> shows;
    };
    // The cases run in this order on one form and build on each other: the steps count from the
    // range set before them, and the list grows from case to case. A case added or moved in
    // between can change the counts expected later.
    const std::vector<Case> cases = {
        {"start text", [&] { form.SetStartText(u"Stop"); }, [&] { return View()->StartButton()->text() == "Stop"; }},
        {"start disabled", [&] { form.EnableStart(false); }, [&] { return !View()->StartButton()->isEnabled(); }},
        {"start enabled", [&] { form.EnableStart(true); }, [&] { return View()->StartButton()->isEnabled(); }},
        {"port list disabled", [&] { form.EnablePortList(false); }, [&] { return !View()->PortList()->isEnabled(); }},
        {"pane 1, not pane 2", [&] { form.SetPaneText(u"  |    2"); },
         [&] { return bar.PaneText(1) == "  |    2" && bar.PaneText(2) == " "; }},
        {"pane 0, back after a menu prompt",
         [&] {
             // The message is set first, then covered by a menu prompt, then uncovered. Pane 0
             // must go back to this message and not to the idle text.
             form.SetMessage(u"Обновление не выполнено");
             Frame()->menuBar()->actions()[0]->menu()->actions()[0]->showStatusText(Frame());
             QStatusTipEvent left{QString()};
             QApplication::sendEvent(Frame(), &left);
         },
         [&] { return bar.PaneText(0) == QString::fromUtf16(u"Обновление не выполнено"); }},
        {"pane 0 idle again", [&] { form.SetMessage(u""); }, [&] { return bar.PaneText(0) == "Ready"; }},
        {"progress range", [&] { form.SetProgressRange(0, 645); },
         [&] {
             // Setting the range also puts the bar back to its minimum, which the next case relies
             // on when it counts two steps from 0.
             return View()->Progress()->minimum() == 0 && View()->Progress()->maximum() == 645 &&
                    View()->Progress()->value() == 0;
         }},
        {"progress step",
         [&] {
             form.SetProgressStep(1);
             form.StepProgress();
             form.StepProgress();
         },
         [&] { return View()->Progress()->value() == 2; }},
        {"progress shown", [&] { form.ShowProgress(true); }, [&] { return View()->Progress()->isVisible(); }},
        {"error line",
         [&] {
             form.ShowErrorList(true);
             form.AddErrorLine(u"Ошибка сигнатуры");
         },
         [&] {
             // Exactly one item, so no earlier case may have listed a line.
             return View()->ErrorList()->isVisible() && View()->ErrorList()->count() == 1 &&
                    View()->ErrorList()->item(0)->text() == QString::fromUtf16(u"Ошибка сигнатуры");
         }},
        {"the newest of many lines in sight, a long one whole in its tooltip",
         [&] {
             // With the line from the case before, this makes 1 + 30 + 1 = 32 items, more than the
             // list can show at once, so the last is in sight only if the list scrolled to it.
             for (int i = 0; i < 30; ++i) form.AddErrorLine(u"Ошибка записи блока N:1");
             form.AddErrorLine(u"Обновление не выполнено: принято 644 из 645 блоков, и это длинная строка");
         },
         [&] {
             QApplication::processEvents();  // the list lays its items out when the loop runs
             QListWidget* list = View()->ErrorList();
             QListWidgetItem* last = list->item(list->count() - 1);
             const QRect shown = list->visualItemRect(last);  // wider than the list: only its height counts
             return shown.top() >= 0 && shown.bottom() <= list->viewport()->height() && last->toolTip() == last->text();
         }},
        {"banner",
         [&] {
             form.SetBannerText(u"OK!");
             form.ShowBannerAt(7, 93, 300, 80);
         },
         [&] {
             return View()->Banner()->isVisible() && View()->Banner()->text() == "OK!" &&
                    View()->Banner()->geometry() == QRect(7, 93, 300, 80);
         }},
        {"last error line replaced", [&] { form.ReplaceLastErrorLine(u"… и ещё 3"); },
         [&] {
             // Still the 32 items of the cases before, the last one at index 31: the replacement
             // changes the text without adding a line.
             QListWidget* list = View()->ErrorList();
             return list->count() == 32 && list->item(31)->text() == QString::fromUtf16(u"… и ещё 3");
         }},
        {"banner hidden", [&] { form.HideBanner(); }, [&] { return !View()->Banner()->isVisible(); }},
        {"progress hidden", [&] { form.ShowProgress(false); }, [&] { return !View()->Progress()->isVisible(); }},
    };
    for (const auto& c : cases) {
        // The result is looked at straight after the call with no wait between, so a call must
        // take effect at once; only the case that needs a layout processes events itself.
        c.call();
        EXPECT_TRUE(c.shows()) << c.name;
    }
}

// The texts the program adds read whole where they are shown, measured in the
// font each widget draws with: pane 0's within the window's width, the list's
// within its viewport beside a scroll bar. Run again at a scale of 1.5.
TEST_F(Window, TheProgramsOwnTextsFitWhereTheyAreShown) {
    Launch({"DEVICE"});
    UpdateView& form = *View();
    CStatusBar& bar = Frame()->m_wndStatusBar;
    // Finds the label that draws pane 0 by looking at what lies in the middle of the pane, so its
    // real font and margins are measured.
    auto* pane = qobject_cast<QLabel*>(bar.childAt(bar.GetItemRect(0).center()));
    ASSERT_NE(pane, nullptr);
    QApplication::processEvents();  // the frame lays out the bar when the loop runs
    const QRect text = pane->contentsRect().adjusted(pane->indent(), 0, 0, 0);
    // The text ends at the label's own edge or at the window's, whichever comes first; the latter
    // is converted to the label's coordinates. QRect::right() is the last pixel inside, hence the
    // + 1. With text from 4 to 199 in a label at x = 0 and a bar 150 wide, min(199, 149) - 4 + 1
    // leaves 146 pixels.
    const int paneWidth = std::min(text.right(), bar.width() - 1 - pane->x()) - text.left() + 1;
    // Counts of four digits on both sides stand for the longest reading a station is expected to
    // show.
    for (const std::u16string& shown : {std::u16string(kOutcomeSuccess), std::u16string(kOutcomeFailure),
                                        StationCounts(9999, 9999), std::u16string(kPromptScan)}) {
        form.SetMessage(shown);
        EXPECT_LE(pane->fontMetrics().horizontalAdvance(bar.PaneText(0)), paneWidth)
            << bar.PaneText(0).toStdString() << " in pane 0";
    }

    QListWidget* list = View()->ErrorList();
    form.ShowErrorList(true);
    for (int i = 0; i < 30; ++i) form.AddErrorLine(u"Ошибка записи блока N:1");
    // The item view leaves this much beside the text on each side.
    const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    // The largest block numbers give the failure line its greatest length.
    for (const std::u16string& shown : {FailureLine(kMaxBlocks - 1, kMaxBlocks), std::u16string(kOutcomeSuccess),
                                        std::u16string(kLineNoise), UnitWaitsLine("U-2026-0001")}) {
        form.AddErrorLine(shown);
        QApplication::processEvents();
        ASSERT_TRUE(list->verticalScrollBar()->isVisible());
        // Only the last item is measured, so these texts are taken to need one row each, unlike
        // the wrapped lines of the station form.
        const QString line = list->item(list->count() - 1)->text();
        EXPECT_LE(list->fontMetrics().horizontalAdvance(line) + 2 * margin, list->viewport()->width())
            << line.toStdString() << " in the list";
    }
}

// What the form's logic decides is tested below both windows; here, that each
// of its calls shows on the right Qt widget.
TEST_F(Window, EachFormCallShowsOnItsWidget) {
    Launch({"DEVICE"});
    FormWidgets& widgets = *View();
    QStringList shown;
    // Takes the place of the real message box, which would be modal and hold up the test; the
    // texts are collected for the case that checks them.
    View()->SetMessageBox([&](const QString& text) { shown << text; });
    QComboBox* list = View()->PortList();
    struct Case {
        const char* name;
        std::function<void()> call;
        std::function<bool()> shows;
    };
    // Run in order on one form: the entry selected later is the second of the two that the refill
    // leaves in the list.
    const std::vector<Case> cases = {
        {"indicator red with its reason",
         [&] { widgets.ShowPortState(false, "no such port: /dev/ttyBRIVANE_MISSING"); },
         [&] {
             return !View()->PortState()->IsOpen() &&
                    View()->PortState()->toolTip() == "no such port: /dev/ttyBRIVANE_MISSING";
         }},
        {"indicator green", [&] { widgets.ShowPortState(true, "ttyUSB0"); },
         [&] { return View()->PortState()->IsOpen(); }},
        {"port entries, refilled each time, described",
         [&] {
             // Filled twice so that leftovers show: had the first fill stayed, the list would hold
             // three entries instead of two.
             widgets.SetPortEntries({"ttyS0"}, {""});
             widgets.SetPortEntries({"DEMO", "ttyUSB0"}, {"", "FTDI FT232R USB UART (0403:6001)"});
         },
         [&] {
             return list->count() == 2 &&
                    list->itemData(1, Qt::ToolTipRole).toString() == "FTDI FT232R USB UART (0403:6001)";
         }},
        {"entry selected", [&] { widgets.SelectPortEntry(1); },
         [&] { return list->currentIndex() == 1 && widgets.SelectedPortEntry() == 1; }},
        {"start disabled", [&] { widgets.EnableStart(false); }, [&] { return !View()->StartButton()->isEnabled(); }},
        {"message box", [&] { widgets.ShowMessage("Failed to FindResource"); },
         [&] { return shown == QStringList{"Failed to FindResource"}; }},
        {"caption", [&] { widgets.SetCaption(u"  Обновление ПО xxx"); },
         [&] { return Frame()->windowTitle() == QString::fromUtf16(u"  Обновление ПО xxx"); }},
    };
    for (const auto& c : cases) {
        c.call();
        EXPECT_TRUE(c.shows()) << c.name;
    }
}

// A name for a port that the test can point elsewhere, as replugging an adapter would.
struct PortLink {
    std::filesystem::path path;
    // The process number in the name keeps test programs that run at the same time from sharing a
    // link.
    explicit PortLink(const std::string& name)
        : path(std::filesystem::temp_directory_path() / (name + std::to_string(::getpid()))) {}
    // Removes the link itself; the terminal it points at is left alone.
    ~PortLink() { std::filesystem::remove(path); }
    void PointAt(const std::string& target) const {
        // A symlink cannot be created over an existing name, so the old one goes first. On the
        // first call there is nothing to remove, which is not an error.
        std::filesystem::remove(path);
        std::filesystem::create_symlink(target, path);
    }
};

// Starts an application whose discovery finds nothing, so the port named on the command line is
// the only entry. It uses EXPECT_TRUE because the ASSERT macros return without a value and cannot
// stand in a function that returns one.
std::unique_ptr<CBrivaneApp> LaunchOn(const std::string& port) {
    auto app = std::make_unique<CBrivaneApp>();
    app->SetPortDiscovery([](std::vector<std::string>& names) {
        names.clear();
        return true;
    });
    EXPECT_TRUE(app->InitInstance({"brivane", "--port", port}));
    return app;
}

TEST(WindowPort, AnUnpluggedPortTurnsRedAndComesBackByItselfWhileWaiting) {
    DeviceOptions off;
    off.powerOnDelay = std::chrono::hours(1);
    DeviceSimulator first(off);
    ASSERT_TRUE(first.Start());
    const PortLink link("brivane-adapter-");
    link.PointAt(first.PortPath());
    auto app = LaunchOn(link.path.string());
    CBrivaneView* view = app->View();
    ASSERT_TRUE(view->PortState()->IsOpen());
    // Starts an update that stays waiting, since the first device is silent for an hour; the port
    // is then lost in the middle of that wait.
    view->StartButton()->click();

    first.HangUp();
    ASSERT_TRUE(Window::WaitFor([&] { return !view->PortState()->IsOpen(); }));
    EXPECT_EQ(view->PortState()->toolTip(), QString::fromUtf16(u"Порт пропал"));
    EXPECT_TRUE(view->Controller().Phase() == UpdatePhase::Waiting);

    // Plugged back: the same name, another line behind it, and a device that answers.
    DeviceSimulator second;
    ASSERT_TRUE(second.Start());
    link.PointAt(second.PortPath());
    // Nothing is clicked after the link is moved: the program has to open the name again by itself
    // and carry on with the update started before the loss.
    ASSERT_TRUE(Window::WaitFor([&] { return view->PortState()->IsOpen(); }));
    ASSERT_TRUE(Window::WaitFor([&] { return view->Controller().Phase() == UpdatePhase::Delivered; }));
    EXPECT_EQ(second.ReceivedBlocks().size(), 645u);
}

TEST(WindowPort, APortNameThatIsNotUtf8StillOpens) {
    DeviceSimulator device;
    ASSERT_TRUE(device.Start());
    // The byte 0xff occurs in no valid UTF-8 text, so the name survives only if it is passed on as
    // bytes. The hyphen after it also ends the hex escape, which would otherwise swallow any hex
    // digits that follow.
    const PortLink link("brivane-port-\xff-");
    link.PointAt(device.PortPath());
    auto app = LaunchOn(link.path.string());
    EXPECT_TRUE(app->View()->PortState()->IsOpen()) << app->View()->PortState()->toolTip().toStdString();
}

TEST(WindowCommandLine, DemoThenPortsThenWhatIsFoundComeFirst) {
    CBrivaneApp app;
    app.SetPortDiscovery([](std::vector<std::string>& names) {
        names = {"ttyS0"};
        return true;
    });
    // The demo option stands between the two ports on purpose: its line must still come first,
    // then the ports in the order given, then what discovery found.
    ASSERT_TRUE(app.InitInstance({"brivane", "--port", "ttyBRIVANE_A", "--demo", "--port", "ttyBRIVANE_B"}));
    QComboBox* list = app.View()->PortList();
    ASSERT_EQ(list->count(), 4);
    EXPECT_TRUE(list->itemText(0).startsWith("/dev/pts/")) << list->itemText(0).toStdString();
    EXPECT_EQ(list->itemText(1), "ttyBRIVANE_A");
    EXPECT_EQ(list->itemText(2), "ttyBRIVANE_B");
    EXPECT_EQ(list->itemText(3), "ttyS0");
    EXPECT_TRUE(app.View()->PortState()->IsOpen());  // the demo device's line
}

class WindowWithCrcError : public Window {
protected:
    WindowWithCrcError() : Window(Options()) {}
    static DeviceOptions Options() {
        DeviceOptions options;
        // The reply for block 2 is a CRC error, and the listed line must name the same number,
        // N:2.
        options.replies[2] = {REPLY_CRC_ERROR};
        return options;
    }
};

TEST_F(WindowWithCrcError, AnErrorReplyIsListed) {
    Launch({"DEVICE"});
    View()->StartButton()->click();
    // One error reply does not end the update: it is still delivered, and the error stays listed.
    ASSERT_TRUE(WaitFor([&] { return View()->Controller().Phase() == UpdatePhase::Delivered; }));
    EXPECT_TRUE(View()->ErrorList()->isVisible());
    // Below the heading of this run: its time and its port.
    ASSERT_EQ(View()->ErrorList()->count(), 2);
    EXPECT_TRUE(QRegularExpression(QString::fromUtf16(u"^—— \\d\\d:\\d\\d:\\d\\d, порт .+ ——$"))
                    .match(View()->ErrorList()->item(0)->text())
                    .hasMatch())
        << View()->ErrorList()->item(0)->text().toStdString();
    EXPECT_EQ(View()->ErrorList()->item(1)->text(), QString::fromUtf16(u"Ошибка CRC при передачи блока N:2"));
}

TEST_F(Window, CtrlNRunsTheStartUpAgain) {
    Launch({"DEVICE", "ttyBRIVANE_MISSING"});
    // Leave something to undo: a listed line and another port chosen.
    View()->ErrorList()->show();
    View()->PortList()->setCurrentIndex(1);
    emit View()->PortList()->activated(1);

    // A shortcut is acted on only in the active window, so the key is sent once the activation has
    // taken hold.
    Frame()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Frame()));
    QTest::keyClick(Frame(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(ListedPorts(), (QStringList{QString::fromStdString(device.PortPath()), "ttyBRIVANE_MISSING"}));
    EXPECT_TRUE(g_comPort.IsOpen());
    EXPECT_EQ(g_comPort.PortName(), device.PortPath());
    EXPECT_TRUE(View()->PortState()->IsOpen());
    ExpectAfterStartUp();
    // The start-up runs a second time on the same form; it must reuse the progress bar and not add
    // another beside it.
    EXPECT_EQ(View()->Progress()->parentWidget()->findChildren<QProgressBar*>().size(), 1);
}

TEST_F(Window, ClosingTheWindowMidUpdateLeavesNothingBroken) {
    Launch({"DEVICE"});
    View()->StartButton()->click();
    ASSERT_TRUE(WaitFor([&] { return View()->Progress()->isVisible(); }));
    app.reset();  // the window goes while blocks and replies are under way
    // Whatever was under way reaches the device, and what was posted meanwhile finds no window.
    ASSERT_TRUE(device.WaitUntilAllRead(5s));
    // Delivers the events still queued after the window's destruction. One that reached for a
    // destroyed widget would fail here and not in some later test.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // The port stays usable for whoever comes next.
    EXPECT_EQ(g_comPort.Open(device.PortPath()).code, CComPort::kOpened);
}

// Closing while blocks are sent asks, No being the default; No keeps the
// update going. Ctrl+N meanwhile reruns nothing. Idle, it closes at once.
TEST_F(Window, ClosingMidTransferAsksAndNoKeepsTheUpdate) {
    Launch({"DEVICE"});
    View()->StartButton()->click();
    ASSERT_TRUE(WaitFor([&] { return View()->Progress()->isVisible(); }));
    QTest::keyClick(Frame(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(View()->Progress()->isVisible());

    QString asked;
    bool noIsDefault = false;
    // Queued before close(), which does not return while the question is open. If no box appears
    // the shot does nothing, and the checks on the text and the default button fail.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        asked = box->text();
        noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
        box->button(QMessageBox::No)->click();
    });
    // close() returns false when the window refuses to close, which is the effect the answer No
    // must have.
    EXPECT_FALSE(Frame()->close());
    EXPECT_EQ(asked, QString::fromUtf16(u"Идёт обновление прибора. Если закрыть программу сейчас, прошивка "
                                        u"прибора останется неполной. Закрыть?"));
    EXPECT_TRUE(noIsDefault);
    EXPECT_TRUE(Frame()->isVisible());

    ASSERT_TRUE(WaitFor([&] { return View()->Controller().Phase() == UpdatePhase::Delivered; }));
    // The refused close lost nothing: the device holds as many blocks as the image has.
    EXPECT_EQ(device.ReceivedBlocks().size(), static_cast<std::size_t>(View()->Form().Image().iLength));
    EXPECT_TRUE(Frame()->close());  // every block is in: no question
}

TEST_F(Window, HelpWindow) {
    Launch({"DEVICE"});
    // Built but never shown: its texts, sizes and position are already settled after construction.
    CAboutDlg dialog(Frame());
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf16(u" Как пользоваться приложением"));
    EXPECT_EQ(dialog.HelpLabel()->text(), CAboutDlg::HelpText());
    EXPECT_EQ(CAboutDlg::HelpText().size(), 1093);
    EXPECT_TRUE(CAboutDlg::HelpText().startsWith("    Программа"));
    // Ten line breaks separate eleven lines, the number the text's area has to hold.
    EXPECT_EQ(CAboutDlg::HelpText().count("\r\n"), 10);
    EXPECT_TRUE(dialog.isModal());

    // All eleven lines fit the text's area once wrapped.
    QString shown = CAboutDlg::HelpText();
    // Only plain newlines are left for measuring, so no carriage return is counted as a character
    // of the line.
    shown.replace("\r\n", "\n");
    const QFontMetrics metrics(dialog.HelpLabel()->font());
    // The width is the label's own and the height far more than needed, so the result is the
    // height the wrapped text takes and not the height available. Tab stops are set at eight
    // average characters.
    const QRect needed =
        metrics.boundingRect(QRect(0, 0, dialog.HelpLabel()->width(), 10'000), Qt::TextWordWrap | Qt::TextExpandTabs,
                             shown, 8 * metrics.averageCharWidth());
    EXPECT_LE(needed.height(), dialog.HelpLabel()->height());
    // In a rectangle of its own that scrolls, by keys too, should a font not fit it.
    EXPECT_EQ(dialog.HelpArea()->widget(), dialog.HelpLabel());
    EXPECT_GE(dialog.HelpLabel()->height(), dialog.HelpLabel()->HeightFor(dialog.HelpLabel()->width()));
    EXPECT_EQ(dialog.HelpArea()->focusPolicy(), Qt::StrongFocus);

    // Right of the main window by its whole width, 42 pixels above its client area.
    const QPoint client = Frame()->centralWidget()->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(dialog.pos(), QPoint(client.x() + Frame()->frameGeometry().width(), client.y() - 42));

    // Moved main window, new placement.
    Frame()->move(500, 300);
    CAboutDlg moved(Frame());
    // The window was at x = 400 and is now at 500, so a dialog placed relative to it moves by 100.
    EXPECT_EQ(moved.pos().x() - dialog.pos().x(), 100);

    // Return and the keypad's Enter are different keys in Qt, so both are tried beside Escape,
    // each on a fresh dialog as the one before is closed.
    for (const auto key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        CAboutDlg closing(Frame());
        closing.show();
        QTest::keyClick(&closing, key);
        EXPECT_FALSE(closing.isVisible()) << key;
    }
}

// The help window opened from the menu names the image's release under the
// help text, whole: the built-in image is unsigned, and says so.
TEST_F(Window, TheHelpWindowNamesTheImagesRelease) {
    Launch({"DEVICE"});
    QString shown;
    bool whole = false;
    // Leaves the dialog time to open and be laid out before its height is read. The text is copied
    // out because the dialog is closed before the checks.
    QTimer::singleShot(300, [&] {
        auto* open = dynamic_cast<CAboutDlg*>(QApplication::activeModalWidget());
        if (open) {
            shown = open->HelpLabel()->text();
            whole = open->HelpLabel()->height() >= open->HelpLabel()->HeightFor(open->HelpLabel()->width());
            open->close();
        }
    });
    app->OnAppAbout();
    // The release line follows the help text after one blank line; the dialog built directly in
    // the test above has the help text alone.
    EXPECT_EQ(shown, CAboutDlg::HelpText() + QString::fromUtf16(u"\r\n\r\nОбраз: без подписи"));
    EXPECT_TRUE(whole) << "reachable in the text's rectangle";
}

TEST_F(Window, HelpOpenDuringAnUpdateDoesNotStopIt) {
    Launch({"DEVICE"});
    View()->StartButton()->click();
    ASSERT_TRUE(WaitFor([&] { return View()->Progress()->isVisible(); }));
    int blocksWhileOpen = 0;
    // The shot fires in the dialog's own event loop. Blocks counted then beyond those counted
    // before it opened show that the transfer went on underneath.
    QTimer::singleShot(300, [&] {
        blocksWhileOpen = static_cast<int>(device.ReceivedBlocks().size());
        QApplication::activeModalWidget()->close();
    });
    const int before = static_cast<int>(device.ReceivedBlocks().size());
    app->OnAppAbout();  // modal: returns when closed
    EXPECT_GT(blocksWhileOpen, before);
    EXPECT_EQ(Frame()->focusWidget(), View()) << "Start is off while sending: the form has the keyboard";
    ASSERT_TRUE(WaitFor([&] { return View()->Controller().Phase() == UpdatePhase::Delivered; }));
}

// Where the recent-file list has always been kept, read back as written.
TEST(QtProfile, RecentFilesStayInTheirSettingsFile) {
    QTemporaryDir home;
    // Points user settings at a temporary folder. It affects only QSettings objects created
    // afterwards, so it has to come before the store.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
    {
        // The inner scope ends the store's life, so the file is read only after the store is gone.
        QtProfileStore store;
        store.SaveRecentFiles({"/srv/first.bin", "/srv/second.bin"});
    }
    QFile file(home.path() + "/Local AppWizard-Generated Applications/Brivane.conf");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // QSettings writes the spaces of a section's name as %20. The comparison is of the whole file,
    // so an extra key or another order would also fail.
    EXPECT_EQ(file.readAll().toStdString(), "[Recent%20File%20List]\nFile1=/srv/first.bin\nFile2=/srv/second.bin\n");
    EXPECT_EQ(QtProfileStore().LoadRecentFiles(), (std::vector<std::string>{"/srv/first.bin", "/srv/second.bin"}));
    // The path is set for the whole process, so it is put back for the tests that run after this
    // one.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

}  // namespace

// Has a main of its own because widgets need a QApplication, which must exist before the first
// test runs.
int main(int argc, char** argv) {
    // Headless unless told otherwise, also when the build lists the tests.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Reads the platform variable on construction, so the variable is set above it. It lives until
    // main returns and so outlasts the tests and their windows.
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
