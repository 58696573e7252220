#pragma once

#include <QDialog>

#include "discovery/scan_progress.h"
#include "ui/scanning_ticker.h"

class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

// Shown while a unicast sweep runs: a progress bar driven by a 500 ms timer from
// ScanProgress and the "Discovered" list. No title, no close box; OK is enabled
// once the sweep is done or the run failed. OK and Escape close it (Escape also
// while OK is still disabled); closing never stops the run.
//
// Controls by object name: okButton, scanningLabel, scanProgressBar,
// discoveredLabel, discoveredList.
class ScanningDialog : public QDialog {
    Q_OBJECT

public:
    // progress must outlive the dialog (it is read on every tick).
    explicit ScanningDialog(const ScanProgress& progress, QWidget* parent = nullptr);

    // Appends a device's address to the Discovered list and selects that line.
    void addDiscovered(const QString& ipAddress);

    // One timer tick now (the timer calls it every 500 ms).
    void tick();

    const ScanningTicker& ticker() const { return m_ticker; }

private:
    const ScanProgress& m_progress;
    ScanningTicker m_ticker;
    QPushButton* m_okButton = nullptr;
    QProgressBar* m_bar = nullptr;
    QListWidget* m_discovered = nullptr;
    QTimer* m_timer = nullptr;
};
