// brivane-screenshot [--success | --failure] OUT.png [HELP.png]: the window,
// rendered by Qt (offscreen works), for the README, after an update against a
// simulated device:
//   (no option)  a successful update as it ends, the banner just shown (it
//                then slides down out of the form), and optionally the help window;
//   --success    the same once the banner has run: the outcome in pane 0;
//   --failure    a device that falls silent after block 100: the failure in
//                pane 0 and its line in the list.

#include <QApplication>
#include <QTimer>
#include <iostream>
#include <string>

#include "about_dlg.h"
#include "brivane_app.h"
#include "brivane_view.h"
#include "device_simulator.h"
#include "main_frame.h"
#include "update_presenter.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool success = mode == "--success", failure = mode == "--failure";
    const int first = success || failure ? 2 : 1;
    const int files = argc - first;
    if (files < 1 || files > (first == 1 ? 2 : 1)) {
        std::cerr << "usage: brivane-screenshot [--success | --failure] OUT.png [HELP.png]\n";
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[first]);
    const QString help = files == 2 ? QString::fromLocal8Bit(argv[first + 1]) : QString();

    QApplication application(argc, argv);
    DeviceOptions options;
    if (failure) options.silentFrom = 100;
    DeviceSimulator device(options);
    if (!device.Start()) {
        std::cerr << "brivane-screenshot: " << device.Error() << '\n';
        return 1;
    }
    CBrivaneApp theApp;
    if (!theApp.InitInstance({"brivane", "--port", device.PortPath()})) return 1;
    CBrivaneView* view = theApp.View();
    CStatusBar& bar = theApp.MainFrame()->m_wndStatusBar;
    view->StartButton()->click();

    const auto outcomeShown = [&](std::u16string_view outcome) {
        return !view->Controller().Running() && bar.PaneText(0) == QString::fromUtf16(outcome.data(), outcome.size());
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const bool ready = success ? outcomeShown(kOutcomeSuccess)
                           : failure
                               ? outcomeShown(kOutcomeFailure)
                               : view->Controller().Phase() == UpdatePhase::Delivered && view->Banner()->isVisible();
        if (ready) QApplication::quit();
    });
    poll.start(50);
    QTimer::singleShot(60'000, [] { QApplication::exit(1); });
    if (QApplication::exec() != 0) {
        std::cerr << "brivane-screenshot: the update did not end as wanted\n";
        return 1;
    }
    if (!theApp.MainFrame()->grab().save(out)) {
        std::cerr << "brivane-screenshot: cannot write " << out.toStdString() << '\n';
        return 1;
    }
    if (!help.isEmpty()) {
        CAboutDlg about(theApp.MainFrame());
        about.show();
        if (!about.grab().save(help)) {
            std::cerr << "brivane-screenshot: cannot write " << help.toStdString() << '\n';
            return 1;
        }
    }
    return 0;
}
