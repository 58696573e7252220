// Takes the README's picture: opens the main window (normally on the offscreen
// platform), presses Scan, closes the progress dialog once the sweep is done and the
// expected number of devices is listed, and saves the window as a PNG.
//
//   korvadesk-screenshot FILE [DEVICES]      (run in a folder with a preset setup.ini)

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/message_box_service.h"
#include "app/startup.h"
#include "ui/widgets/device_list_ctrl.h"
#include "ui/main_window/main_dialog.h"
#include "ui/discovery/scanning_dialog.h"
#include "ui/platform/web_page_launcher.h"

namespace {

constexpr int kGiveUpMs = 15000;

// Nobody is there to answer: every box goes to standard error.
class StderrBoxes final : public MessageBoxService {
public:
    MessageAnswer show(const std::string& text, const std::optional<std::string>&,
                       MessageButtons) override {
        std::fprintf(stderr, "korvadesk-screenshot: %s\n", text.c_str());
        return MessageAnswer::Ok;
    }
};

class NoLauncher final : public WebPageLauncher {
public:
    void launch(const std::string&) override {}
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: korvadesk-screenshot FILE [DEVICES]\n");
        return 64;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const int expected = argc > 2 ? std::atoi(argv[2]) : 1;
    if (auto failure = EnsureWorkingDirectory()) {
        std::fprintf(stderr, "korvadesk-screenshot: %s\n", failure->c_str());
        return 1;
    }
    EnsureSetupIni();

    MainDialog window("Korvadesk", std::make_shared<StderrBoxes>(), std::make_shared<NoLauncher>());
    window.show();

    QElapsedTimer elapsed;
    elapsed.start();
    QTimer closeProgress;
    QObject::connect(&closeProgress, &QTimer::timeout, [&] {
        auto* progress = qobject_cast<ScanningDialog*>(QApplication::activeModalWidget());
        if (!progress) return;
        auto* ok = progress->findChild<QPushButton*>("okButton");
        const bool done = ok && ok->isEnabled() && window.deviceList()->rowCount() >= expected;
        if (done || elapsed.elapsed() > kGiveUpMs) progress->close();
    });
    closeProgress.start(50);

    int status = 1;
    QTimer::singleShot(0, [&] {
        window.scan();  // in unicast mode returns when the progress dialog closes
        QTimer* settle = new QTimer(&window);
        QObject::connect(settle, &QTimer::timeout, [&, settle] {
            if (window.deviceList()->rowCount() < expected && elapsed.elapsed() < kGiveUpMs) return;
            settle->stop();
            // Let the last coalesced repaint land before the picture is taken.
            QTimer::singleShot(200, [&] {
                status =
                    window.grab().save(file, "PNG") && window.deviceList()->rowCount() >= expected
                        ? 0
                        : 1;
                std::fprintf(stderr, "korvadesk-screenshot: %d devices listed, %s %s\n",
                             window.deviceList()->rowCount(), status == 0 ? "saved" : "failed",
                             argv[1]);
                window.discovery().abandon();
                QCoreApplication::exit(status);
            });
        });
        settle->start(50);
    });
    app.exec();
    return status;
}
