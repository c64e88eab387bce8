// brivane-screenshot OUT.png [HELP.png]: the window as a successful update
// against a simulated device ends, with the banner just shown (it then slides
// down out of the form), and optionally the help window, rendered by Qt
// (offscreen works), for the README.

#include <QApplication>
#include <QTimer>
#include <iostream>

#include "about_dlg.h"
#include "brivane_app.h"
#include "brivane_view.h"
#include "device_simulator.h"
#include "main_frame.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: brivane-screenshot OUT.png [HELP.png]\n";
        return 2;
    }
    QApplication application(argc, argv);
    DeviceSimulator device;
    if (!device.Start()) {
        std::cerr << "brivane-screenshot: " << device.Error() << '\n';
        return 1;
    }
    CBrivaneApp theApp;
    if (!theApp.InitInstance({"brivane", "--port", device.PortPath()})) return 1;
    CBrivaneView* view = theApp.View();
    view->StartButton()->click();

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (view->Controller().Phase() == UpdatePhase::Delivered && view->Banner()->isVisible()) QApplication::quit();
    });
    poll.start(50);
    QTimer::singleShot(60'000, [] { QApplication::exit(1); });
    if (QApplication::exec() != 0) {
        std::cerr << "brivane-screenshot: the update did not finish\n";
        return 1;
    }
    if (!theApp.MainFrame()->grab().save(QString::fromLocal8Bit(argv[1]))) {
        std::cerr << "brivane-screenshot: cannot write " << argv[1] << '\n';
        return 1;
    }
    if (argc == 3) {
        CAboutDlg help(theApp.MainFrame());
        help.show();
        if (!help.grab().save(QString::fromLocal8Bit(argv[2]))) {
            std::cerr << "brivane-screenshot: cannot write " << argv[2] << '\n';
            return 1;
        }
    }
    return 0;
}
