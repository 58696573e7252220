// Drives the application as an operator would, for the program's integration tests: the
// real start-up and main window (KorvadeskApp::InitInstance) with real message boxes.
// Once the window is up it presses Scan, closes the progress dialog when the sweep is
// done and DEVICES rows are listed, with --upgrade clicks the first row and chooses
// Action > Upgrade... (answering its message box with OK), then presses Exit and answers
// the confirmation with Yes while the run still listens. Each step is one line on
// standard output:
//
//   scan
//   listening 1            (1 while the discovery run is still running)
//   upgrade ADDRESS        (--upgrade: the first row's IP Address)
//   box TEXT               (the upgrade's message box, answered with OK)
//   upgraded actions 0     (the window is back; 1 while its action items are enabled)
//   confirm TEXT|CAPTION   (the exit confirmation as shown)
//   answered-yes
//   returned               (the modal run and start-up are over)
//
// With --batch-verify it presses Batch Upgrade instead, presses the progress dialog's
// Verify Upgrade... once the run has ended and closes the verification's dialog once every
// verdict is in:
//
//   batch LINES            (the progress dialog's lines when Verify Upgrade... became usable)
//   verify ADDRESS VERDICT SECONDS   (one per row of the verification)
//   verify-status TEXT
//   pane TEXT              (the message pane's last line then)
//
//   korvadesk-window-driver DEVICES [--upgrade|--batch-verify]   (in a folder whose setup.ini
//                                                                 is preset for unicast)

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/batch/batch_progress_dialog.h"
#include "ui/widgets/device_list_ctrl.h"
#include "ui/main_window/korvadesk_app.h"
#include "ui/main_window/main_dialog.h"
#include "ui/discovery/scanning_dialog.h"
#include "ui/upgrade/verify_upgrade_dialog.h"

namespace {

constexpr int kGiveUpMs = 20000;
// A batch over the demo's fleet waits twice for 10 s, then every device is verified.
constexpr int kBatchGiveUpMs = 90000;
constexpr int kPollMs = 20;

void Say(const QString& line) {
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

MainDialog* FindMainWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<MainDialog*>(widget)) return window;
    return nullptr;
}

// Presses the button from the event loop, not from inside the timer's slot: a modal run
// it opens must not hold up the next ticks.
void Press(QAbstractButton* button) {
    QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
}

// A left click on the row, as the mouse gives it.
void ClickRow(DeviceListCtrl* list, int row) {
    QWidget* viewport = list->viewport();
    const QPoint at = list->visualRect(list->model()->index(row, 1)).center();
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, QPointF(at), QPointF(viewport->mapToGlobal(at)), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
}

constexpr int kIpAddressColumn = 2;

}  // namespace

int main(int argc, char** argv) {
    KorvadeskApp app(argc, argv);
    const int expected = argc > 1 ? std::atoi(argv[1]) : 1;
    const bool upgrade = argc > 2 && std::strcmp(argv[2], "--upgrade") == 0;
    const bool batchVerify = argc > 2 && std::strcmp(argv[2], "--batch-verify") == 0;

    enum class Phase {
        Opening,
        Scanning,
        Listed,
        Upgrading,
        Upgraded,
        Batching,
        Verifying,
        Exiting,
        Confirming,
        Done
    };
    Phase phase = Phase::Opening;

    QTimer steps;
    QObject::connect(&steps, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        MainDialog* window = FindMainWindow();
        if (!modal || !window) return;
        switch (phase) {
            case Phase::Opening:
                if (modal != window) return;
                Say("scan");
                Press(window->findChild<QPushButton*>("scanButton"));
                phase = Phase::Scanning;
                break;
            case Phase::Scanning: {
                auto* progress = qobject_cast<ScanningDialog*>(modal);
                if (!progress) return;
                auto* ok = progress->findChild<QPushButton*>("okButton");
                if (!ok || !ok->isEnabled() || window->deviceList()->rowCount() < expected) return;
                Press(ok);
                phase = Phase::Listed;
                break;
            }
            case Phase::Listed:
                if (modal != window) return;
                Say(QString("listening %1").arg(window->discovery().running() ? 1 : 0));
                if (batchVerify) {
                    Press(window->findChild<QPushButton*>("batchUpgradeButton"));
                    phase = Phase::Batching;
                    break;
                }
                if (!upgrade) {
                    phase = Phase::Exiting;
                    break;
                }
                ClickRow(window->deviceList(), 0);
                Say("upgrade " + window->deviceList()->cellText(0, kIpAddressColumn));
                QMetaObject::invokeMethod(window->findChild<QAction*>("upgradeAction"),
                                          &QAction::trigger, Qt::QueuedConnection);
                phase = Phase::Upgrading;
                break;
            case Phase::Upgrading: {
                auto* box = qobject_cast<QMessageBox*>(modal);
                if (!box) return;
                Say("box " + box->text());
                Press(box->button(QMessageBox::Ok));
                phase = Phase::Upgraded;
                break;
            }
            case Phase::Upgraded:
                if (modal != window || !window->isEnabled()) return;
                Say(QString("upgraded actions %1").arg(window->actionItemsEnabled() ? 1 : 0));
                phase = Phase::Exiting;
                break;
            case Phase::Batching: {
                auto* progress = qobject_cast<BatchProgressDialog*>(modal);
                if (!progress) return;
                // The run's own Verify Upgrade..., once the run has ended.
                auto* verify = progress->findChild<QPushButton*>("verifyButton");
                if (!verify || !verify->isEnabled()) return;
                Say(QString("batch %1")
                        .arg(progress->findChild<QListWidget*>("resultList")->count()));
                Press(verify);
                phase = Phase::Verifying;
                break;
            }
            case Phase::Verifying: {
                // Not modal: over the window, which stays the modal one.
                VerifyUpgradeDialog* dialog = window->verifyUpgradeItem().dialog();
                if (modal != window || !dialog) return;
                const QString status = dialog->findChild<QLabel*>("verifyStatus")->text();
                if (!status.startsWith("Done")) return;
                auto* list = dialog->findChild<QTreeWidget*>("verifyList");
                for (int row = 0; row < list->topLevelItemCount(); ++row) {
                    const QTreeWidgetItem* item = list->topLevelItem(row);
                    Say("verify " + item->text(0) + " " + item->text(6) + " " + item->text(7));
                }
                Say("verify-status " + status);
                const QListWidget* pane = window->findChild<QListWidget*>("messagePane");
                if (pane->count() > 0) Say("pane " + pane->item(pane->count() - 1)->text());
                Press(dialog->findChild<QPushButton*>("closeButton"));
                phase = Phase::Exiting;
                break;
            }
            case Phase::Exiting:
                if (modal != window) return;
                Press(window->findChild<QPushButton*>("exitButton"));
                phase = Phase::Confirming;
                break;
            case Phase::Confirming: {
                auto* box = qobject_cast<QMessageBox*>(modal);
                if (!box) return;
                Say("confirm " + box->text() + "|" + box->windowTitle());
                QAbstractButton* yes = box->button(QMessageBox::Yes);
                if (!yes) {
                    Say("no Yes button");
                    std::_Exit(3);
                }
                Say("answered-yes");
                Press(yes);
                phase = Phase::Done;
                break;
            }
            case Phase::Done:
                break;
        }
    });
    steps.start(kPollMs);

    QTimer::singleShot(batchVerify ? kBatchGiveUpMs : kGiveUpMs, [&] {
        Say(QString("gave up in phase %1").arg(static_cast<int>(phase)));
        std::_Exit(2);
    });

    const int status = app.InitInstance();
    Say("returned");
    return status;
}
