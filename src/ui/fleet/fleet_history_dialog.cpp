/*
 * Fills three tabs with the stored changes, presence spans and runs of one device key, read from
 * the store while the dialog is constructed. Nothing is refreshed later and the store pointer is
 * not kept, so the store has to live only through the constructor. Each list is made without a
 * parent and filled before the tabs are added, since the tab titles show its row count; the tab
 * widget then owns it.
 */
#include "ui/fleet/fleet_history_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "inventory/fleet_store.h"
#include "inventory/store_time_text.h"

namespace {

// Passes the length along, so a NUL byte within the text does not end it.
QString Shown(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A time of zero gives an empty cell, for example for a presence span without an end.
QString Time(StoreTime time) {
    return time ? Shown(FormatStoreTime(time)) : QString();
}

QTreeWidget* List(const char* name, const QStringList& headings) {
    auto* list = new QTreeWidget;
    list->setObjectName(QString::fromLatin1(name));
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setHeaderLabels(headings);
    list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    return list;
}

}  // namespace

FleetHistoryDialog::FleetHistoryDialog(const FleetStore* store, const std::string& key,
                                       const QString& title, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("fleetHistoryDialog"));
    setWindowTitle(tr("History of %1").arg(title));
    // Closing deletes the dialog, so it must be created with new and not be used after it is
    // closed.
    setAttribute(Qt::WA_DeleteOnClose);

    QTreeWidget* changes = List("historyChanges", {tr("Time"), tr("Field"), tr("Old"), tr("New")});
    QTreeWidget* presence = List("historyPresence", {tr("From"), tr("To")});
    QTreeWidget* runs =
        List("historyRuns", {tr("Start"), tr("Kind"), tr("End"), tr("By"), tr("Targets")});
    if (store) {
        for (const StoredChange& change : store->changes(key, 0))
            changes->addTopLevelItem(new QTreeWidgetItem(
                {Time(change.time), Shown(change.field), Shown(change.oldValue),
                 Shown(change.newValue)}));
        for (const PresenceSpan& span : store->presence(key, 0))
            presence->addTopLevelItem(new QTreeWidgetItem({Time(span.from), Time(span.to)}));
        // A run whose end is zero gets words in that column instead of a blank cell.
        for (const StoredRun& run : store->runs(key, 0))
            runs->addTopLevelItem(new QTreeWidgetItem(
                {Time(run.started.start), Shown(RunKindName(run.started.kind)),
                 run.end ? Time(run.end) : tr("running or cut short"),
                 Shown(run.started.user + "@" + run.started.host),
                 QString::number(run.targetCount)}));
    }

    auto* tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("historyTabs"));
    tabs->addTab(changes, tr("Changes (%1)").arg(changes->topLevelItemCount()));
    tabs->addTab(presence, tr("Presence (%1)").arg(presence->topLevelItemCount()));
    tabs->addTab(runs, tr("Runs (%1)").arg(runs->topLevelItemCount()));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // Close has the reject role, so the button box reports it as rejected().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(buttons);
    resize(640, 400);
}
