#pragma once

#include <QDialog>

#include <string>

class FleetStore;

// One device's history from the store: what changed, when it was present, and the runs that
// named it; a dialog of its own, not modal.
class FleetHistoryDialog final : public QDialog {
    Q_OBJECT
public:
    // Reads the three lists once (small reads); a store that is null shows them empty.
    FleetHistoryDialog(const FleetStore* store, const std::string& key, const QString& title,
                       QWidget* parent = nullptr);
};
