#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/profile_file.h"
#include "inventory/fleet_rows.h"
#include "inventory/recording_choice.h"
#include "ui/fleet/rollout_hooks.h"

class FleetLiveRefresh;
struct FleetLiveRefreshOptions;
struct FleetRefreshRound;
class FleetSummaryBars;
class FleetTableModel;
class MessageBoxService;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;
class QSpinBox;
class QTableView;
class RolloutDialog;
class SaveFileChooser;
class UiHandoff;

// View > Fleet...: every device of the store with its state and whether it runs its product
// type's SwVer, filtered and sorted, a summary as bars, exported as shown. A window of its
// own, not modal. The store is read on a worker, so the window opens at once.
class FleetWindow final : public QWidget {
    Q_OBJECT
public:
    FleetWindow(RecordingChoice choice, ProfileFile setup,
                std::shared_ptr<MessageBoxService> messages, QWidget* parent = nullptr);
    ~FleetWindow() override;

    void setSaveFileChooser(std::shared_ptr<SaveFileChooser> chooser);
    // Another database (Settings > Inventory Database...): read at the next reload().
    void setRecordingChoice(RecordingChoice choice);
    // Reads the store again (on the worker).
    void reload();
    bool loaded() const { return m_loaded; }
    FleetTableModel* model() const { return m_model; }
    // Whether the watcher's rounds run for the window now.
    bool refreshing() const { return m_refresh != nullptr; }
    // Changes what the next refresh starts with, after the settings file's values (tests
    // and benchmarks: a shorter beat, stand-ins' sweep options).
    void setRefreshAdjustment(std::function<void(FleetLiveRefreshOptions&)> adjust);

    QTableView* table() const { return m_table; }

    // Who hears of the rollouts started here (the main window).
    void setRolloutHooks(RolloutHooks hooks) { m_rolloutHooks = std::move(hooks); }
    // Rollout...: the dialog on the selected rows and the outdated devices.
    RolloutDialog* openRollout();
    // The last rollout's dialog while it exists.
    RolloutDialog* rolloutDialog() const;

signals:
    // The store's devices are listed.
    void rowsLoaded();
    // A round of the refresh is shown.
    void rowsRefreshed(quint64 round);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct Loaded {
        std::shared_ptr<const FleetRows> rows;
        std::string message;
    };
    void showLoaded(Loaded loaded);
    void applyFilter();
    void fillProductTypes();
    void fillSites();
    void updateBars();
    void updateStatus();
    void exportShown();
    void openHistory(int viewRow);
    void refreshChosen();
    void startRefresh();
    void stopRefresh();
    void showRound(const FleetRefreshRound& round);

    RecordingChoice m_choice;
    ProfileFile m_setup;
    std::shared_ptr<MessageBoxService> m_messages;
    std::shared_ptr<SaveFileChooser> m_saveFiles;
    // The pending read's way back; abandoned when another read starts or the window goes,
    // so that a read waiting on a server never holds up the window.
    std::shared_ptr<UiHandoff> m_loadHandoff;
    bool m_loaded = false;
    std::string m_storeMessage;

    FleetTableModel* m_model = nullptr;
    QTableView* m_table = nullptr;
    FleetSummaryBars* m_bars = nullptr;
    QComboBox* m_stateFilter = nullptr;
    QComboBox* m_productTypeFilter = nullptr;
    QCheckBox* m_outdatedOnly = nullptr;
    QComboBox* m_siteFilter = nullptr;
    QCheckBox* m_barsBySite = nullptr;
    QLineEdit* m_search = nullptr;
    QPushButton* m_exportButton = nullptr;
    QLabel* m_status = nullptr;
    QCheckBox* m_refreshOn = nullptr;
    QSpinBox* m_refreshSeconds = nullptr;
    std::unique_ptr<FleetLiveRefresh> m_refresh;
    std::shared_ptr<UiHandoff> m_refreshHandoff;
    std::function<void(FleetLiveRefreshOptions&)> m_refreshAdjustment;

    QPushButton* m_rolloutButton = nullptr;
    RolloutHooks m_rolloutHooks;
    QPointer<RolloutDialog> m_rollout;
};

// A View menu after the bar's menus, with Fleet..., which opens the window or raises it;
// its rollouts tell hooks.
void AddFleetMenu(QMenuBar* menuBar, QWidget* parent, std::shared_ptr<MessageBoxService> messages,
                  RolloutHooks hooks = {});
