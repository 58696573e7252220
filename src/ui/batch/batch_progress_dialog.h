#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

#include "batch/batch_progress_ticker.h"

class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

// Shown while a batch run is under way: one line per finished target, Stop, Pause /
// Continue, and the wait bar that counts out the waits between groups of downloads
// (the 100 ms timer; its arithmetic is BatchProgressTicker's). Close is usable once
// the run is finished. Escape and the close box act as Close: while the run is going
// on (Close disabled) they do nothing, so the dialog never closes under a running run
// by a stray key; after Stop they close it even if the worker is still inside a probe,
// a hand-off or a wait (its owner then lets the worker go).
//
// After the run's buttons, "Verify Upgrade..." (only where the run's hand-offs are
// verified): usable once the run has ended and the verification has a delivered target;
// it ends the dialog with kVerifyResult, and its owner opens the run's verification.
//
// Controls by object name: closeButton, sendingLabel, waitBar, resultList, stopButton,
// pauseButton, verifyButton.
class BatchProgressDialog : public QDialog {
    Q_OBJECT

public:
    // The dialog's result when it ends through Verify Upgrade...
    static constexpr int kVerifyResult = 2;

    // verifiable: whether the run's verification has something to show; none when the run's
    // hand-offs are not verified (no Verify Upgrade... button then).
    BatchProgressDialog(std::shared_ptr<BatchRunControl> control, const std::string& appName,
                        QWidget* parent = nullptr, std::function<bool()> verifiable = {});

    // A target's line, at the end of the list, selected. UI thread.
    void appendLine(const QString& line);

    // One timer tick now (the timer calls it every 100 ms).
    void tick();

protected:
    void reject() override;

private:
    void showState();

    BatchProgressTicker m_ticker;
    QPushButton* m_closeButton = nullptr;
    QPushButton* m_stopButton = nullptr;
    QPushButton* m_pauseButton = nullptr;
    QPushButton* m_verifyButton = nullptr;
    std::function<bool()> m_verifiable;
    QProgressBar* m_bar = nullptr;
    QListWidget* m_results = nullptr;
    QTimer* m_timer = nullptr;
};
