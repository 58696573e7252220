/*
 * Lets the user edit where the fleet store is and the site name, try them out, and save them to
 * the profile it was given. The constructor fills the fields from the stored setting, and
 * setting() reads them back for both test and accept. test turns down a bad value at once;
 * otherwise it runs the check on a detached thread, whose result comes back through a UiHandoff to
 * showCheck. accept makes the same refusal check and closes the dialog only when the save
 * succeeds. AddInventoryDatabaseItem opens the dialog from a menu and tells its caller about an
 * accepted change.
 */
#include "ui/fleet/inventory_database_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdlib>
#include <thread>

#include "app/message_box_service.h"
#include "inventory/fleet_store.h"
#include "ui/platform/ui_handoff.h"

namespace {

QString Shown(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Blanks at both ends are dropped, so a field holding only spaces gives an empty string, and a
// pasted " fleet.db " gives "fleet.db".
std::string Bytes(const QString& text) {
    return text.trimmed().toUtf8().toStdString();
}

}  // namespace

InventoryDatabaseDialog::InventoryDatabaseDialog(ProfileFile setup,
                                                 std::shared_ptr<MessageBoxService> messages,
                                                 QWidget* parent)
    : QDialog(parent), m_setup(std::move(setup)), m_messages(std::move(messages)) {
    setObjectName(QStringLiteral("inventoryDatabaseDialog"));
    setWindowTitle(tr("Inventory Database"));
    const InventoryDatabaseSetting stored = LoadInventoryDatabaseSetting(m_setup);

    m_database = new QLineEdit(Shown(stored.database));
    m_database->setObjectName(QStringLiteral("databaseEdit"));
    // The placeholder shows only while the field is empty and is not part of its text: setting()
    // then returns an empty database, not this default path.
    m_database->setPlaceholderText(Shown(DefaultFleetStorePath()));
    m_database->setMinimumWidth(m_database->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 60);
    m_site = new QLineEdit(Shown(stored.site));
    m_site->setObjectName(QStringLiteral("siteEdit"));
    m_site->setPlaceholderText(Shown(DefaultSiteName()));

    auto* hint = new QLabel(
        tr("A file, or a PostgreSQL database: postgresql://USER@HOST:PORT/DB?sslmode=verify-full "
           "or service=NAME. The password is never kept here: PostgreSQL takes it from ~/.pgpass, "
           "PGPASSFILE or a service file."));
    hint->setWordWrap(true);
    auto* form = new QFormLayout;
    auto* databaseLabel = new QLabel(tr("Database:"));
    databaseLabel->setBuddy(m_database);
    auto* siteLabel = new QLabel(tr("Site:"));
    siteLabel->setBuddy(m_site);
    form->addRow(databaseLabel, m_database);
    form->addRow(siteLabel, m_site);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(hint);
    // The environment's database wins over this one, as for the command line.
    if (const char* env = std::getenv(kDatabaseEnvironment); env != nullptr && env[0] != '\0') {
        // A value that InventoryDatabaseRefusal turns down, such as a connection string with a
        // password in it, is not printed in the note; "its database" stands in for it. The site is
        // left empty so that only the database is judged.
        auto* note = new QLabel(tr("KORVADESK_DATABASE is set: the window uses %1 instead.")
                                    .arg(InventoryDatabaseRefusal({env, {}}) != InventoryDatabaseProblem::None
                                             ? tr("its database")
                                             : Shown(env)));
        note->setObjectName(QStringLiteral("databaseEnvironmentNote"));
        note->setWordWrap(true);
        layout->addWidget(note);
    }
    m_result = new QLabel;
    m_result->setObjectName(QStringLiteral("databaseTestResult"));
    m_result->setWordWrap(true);
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_result);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // An ActionRole button emits neither accepted nor rejected, so Test needs its own connection
    // and leaves the dialog open.
    m_testButton = buttons->addButton(tr("Test"), QDialogButtonBox::ActionRole);
    m_testButton->setObjectName(QStringLiteral("databaseTestButton"));
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("databaseOkButton"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &InventoryDatabaseDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &InventoryDatabaseDialog::reject);
    connect(m_testButton, &QPushButton::clicked, this, &InventoryDatabaseDialog::test);
}

InventoryDatabaseDialog::~InventoryDatabaseDialog() {
    // A test still connecting is let go: its result is dropped.
    if (m_handoff) m_handoff->abandon();
}

InventoryDatabaseSetting InventoryDatabaseDialog::setting() const {
    return {Bytes(m_database->text()), Bytes(m_site->text())};
}

QString InventoryDatabaseDialog::RefusalText(InventoryDatabaseProblem problem) {
    switch (problem) {
        case InventoryDatabaseProblem::PasswordInConnection:
            return tr("The connection string carries a password. Korvadesk does not keep it: "
                      "put it into ~/.pgpass, PGPASSFILE or a service file and leave it out here.");
        case InventoryDatabaseProblem::BadSiteName:
            return tr("The site name has a control character in it.");
        case InventoryDatabaseProblem::None: break;
    }
    return {};
}

QString InventoryDatabaseDialog::CheckText(const InventoryDatabaseCheck& check) {
    const QString where = Shown(check.where);
    switch (check.outcome) {
        case InventoryDatabaseCheck::Outcome::Ready:
            return tr("Ok: %1 can be read and written (%2 devices of %3 sites).")
                .arg(where)
                .arg(qulonglong(check.devices))
                .arg(qulonglong(check.sites));
        case InventoryDatabaseCheck::Outcome::ReadOnly:
            return tr("Ok, read only: %1 can be read (%2 devices of %3 sites), but not written as "
                      "this site; the Fleet window shows it and the window records nothing.")
                .arg(where)
                .arg(qulonglong(check.devices))
                .arg(qulonglong(check.sites));
        case InventoryDatabaseCheck::Outcome::NotYetMade:
            return tr("Ok: %1 does not exist yet; the first recording makes it.").arg(where);
        // Worded by RefusalText, so Test and Ok describe the same problem alike.
        case InventoryDatabaseCheck::Outcome::Refused: return RefusalText(check.problem);
        case InventoryDatabaseCheck::Outcome::Failed:
            return tr("Not usable: %1").arg(Shown(check.detail));
    }
    return {};
}

// Ends in showCheck on both paths: directly for a refused setting, through the handoff for a real
// check. m_testing keeps a second press from starting another worker while one is out.
void InventoryDatabaseDialog::test() {
    if (m_testing) return;
    const InventoryDatabaseSetting chosen = setting();
    if (const InventoryDatabaseProblem problem = InventoryDatabaseRefusal(chosen);
        problem != InventoryDatabaseProblem::None) {
        InventoryDatabaseCheck refused;
        refused.outcome = InventoryDatabaseCheck::Outcome::Refused;
        refused.problem = problem;
        showCheck(refused);
        return;
    }
    m_testing = true;
    m_testButton->setEnabled(false);
    m_result->setText(tr("Testing..."));
    // Each test gets a handoff of its own; the one from the test before is abandoned first, as in
    // the destructor.
    if (m_handoff) m_handoff->abandon();
    m_handoff = std::make_shared<UiHandoff>(this);
    // The worker owns what it uses; a connection may wait on the network.
    std::thread([handoff = m_handoff, chosen, this] {
        // The check works on a copy of the setting taken at the press, so edits made while it runs
        // do not change what is tested. The dialog itself is touched only inside the posted step,
        // not on this thread.
        const InventoryDatabaseCheck check = CheckInventoryDatabase(chosen);
        handoff->post([this, check] { showCheck(check); });
    }).detach();
}

// Undoes what test set before the worker started; without this the button would stay disabled and
// testing() true. testEnded comes last, so a listener finds the text already in place.
void InventoryDatabaseDialog::showCheck(const InventoryDatabaseCheck& check) {
    m_testing = false;
    m_testButton->setEnabled(true);
    m_result->setText(CheckText(check));
    emit testEnded();
}

// A refusal and a failed save both return before QDialog::accept, so the dialog stays open with
// the user's text still in the fields.
void InventoryDatabaseDialog::accept() {
    const InventoryDatabaseSetting chosen = setting();
    if (const InventoryDatabaseProblem problem = InventoryDatabaseRefusal(chosen);
        problem != InventoryDatabaseProblem::None) {
        if (m_messages) m_messages->show(RefusalText(problem).toStdString());
        return;
    }
    if (!SaveInventoryDatabaseSetting(m_setup, chosen)) {
        if (m_messages) m_messages->show(tr("Could not save the setting to %1.")
                                             .arg(Shown(m_setup.path()))
                                             .toStdString());
        return;
    }
    QDialog::accept();
}

void AddInventoryDatabaseItem(QMenu* settings, QWidget* parent,
                              std::shared_ptr<MessageBoxService> messages,
                              std::function<void()> changed) {
    if (!settings) return;
    QAction* item = settings->addAction(
        QCoreApplication::translate("InventoryDatabaseDialog", "Inventory Database..."));
    item->setObjectName(QStringLiteral("inventoryDatabaseAction"));
    // parent is the connection's context, so the connection goes away with it and the captured
    // pointer is not used afterwards.
    QObject::connect(item, &QAction::triggered, parent, [parent, messages, changed] {
        // A new dialog for each trigger reads the stored setting afresh. It lives on the stack, so
        // closing it while a test runs goes through the destructor, which abandons that test.
        InventoryDatabaseDialog dialog(ProfileFile::SetupIni(), messages, parent);
        if (dialog.exec() == QDialog::Accepted && changed) changed();
    });
}
