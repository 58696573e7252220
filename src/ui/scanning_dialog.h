#pragma once

#include <QDialog>

#include "discovery/scan_progress.h"
#include "discovery/scanning_ticker.h"

class QListView;
class QProgressBar;
class QPushButton;
class QTimer;
class TextListModel;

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

    // Appends devices' addresses to the Discovered list and selects the last line.
    void addDiscovered(const QStringList& ipAddresses);
    void addDiscovered(const QString& ipAddress) { addDiscovered(QStringList{ipAddress}); }
    // The Discovered lines, in order.
    const QStringList& discovered() const;

    // One timer tick now (the timer calls it every 500 ms).
    void tick();

private:
    const ScanProgress& m_progress;
    ScanningTicker m_ticker;
    QPushButton* m_okButton = nullptr;
    QProgressBar* m_bar = nullptr;
    QListView* m_discovered = nullptr;
    TextListModel* m_discoveredModel = nullptr;
    QTimer* m_timer = nullptr;
};
