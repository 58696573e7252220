// The window as a German user starts it: LANG, LC_ALL and LANGUAGE say German before the
// application exists, and the translation the build made is found and loaded, so the menus,
// the dialogs the window has always had and the newer ones read German. The shipped translation leaves
// no text of the template untranslated.

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTranslator>
#include <QXmlStreamReader>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/profile_file.h"
#include "support/batch_fakes.h"
#include "support/no_launcher.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/test_home.h"
#include "ui/batch/batch_progress_dialog.h"
#include "ui/fleet/inventory_database_dialog.h"
#include "ui/main_window/main_dialog.h"
#include "ui/widgets/menu_mnemonics.h"
#include "ui/upgrade/product_type_check_dialog.h"
#include "ui/platform/ui_translations.h"
#include "ui/ui_wait.h"
#include "ui/upgrade/upgrade_verification.h"
#include "ui/upgrade/verify_upgrade_dialog.h"

namespace {

// Filled by main before the tests run, so that a test can see which translation files were really
// loaded.
QList<QTranslator*> g_installed;

QString Shown(const QString& text) {
    return MnemonicFree(text);
}

// Separators have no text to translate and are left out; the entries keep their menu order, so the
// lists compared with this also fix the sequence.
QStringList MenuTexts(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) texts << Shown(action->text());
    return texts;
}

// An entry counts as finished only if it is not marked unfinished and its text is not blank.
struct Message {
    QString translation;
    bool finished = false;
};
// (context, source) -> translation, from a .ts file.
std::map<std::pair<QString, QString>, Message> ReadTs(const std::string& path) {
    QFile file(QString::fromStdString(path));
    std::map<std::pair<QString, QString>, Message> out;
    // A file that cannot be opened gives an empty map. The caller must check the size, as a loop
    // over an empty map checks nothing.
    if (!file.open(QIODevice::ReadOnly)) return out;
    QXmlStreamReader xml(&file);
    QString context, source;
    Message message;
    while (!xml.atEnd()) {
        xml.readNext();
        // Context and source are carried along from element to element: a context's name comes
        // once before its messages, and a message's source before its translation. An entry is
        // stored only on reaching the translation, with whatever context and source were read
        // last.
        if (!xml.isStartElement()) continue;
        if (xml.name() == u"name") context = xml.readElementText();
        if (xml.name() == u"source") source = xml.readElementText();
        if (xml.name() == u"translation") {
            const bool unfinished = xml.attributes().value(QStringLiteral("type")) == QStringLiteral("unfinished");
            message.translation = xml.readElementText();
            message.finished = !unfinished && !message.translation.isEmpty();
            // The key is context and source text alone, so entries that agree in both collapse
            // into one, the last read.
            out[{context, source}] = message;
        }
    }
    return out;
}

// The recorder is shared with the window so that a test can queue an answer beforehand and read
// the boxes afterwards. The window is given a fixed address list instead of asking the machine for
// its own.
class GermanWindowTest : public ::testing::Test {
protected:
    std::unique_ptr<MainDialog> openWindow() {
        return std::make_unique<MainDialog>("Korvadesk", m_boxes, std::make_shared<NoLauncher>(),
                                            [] { return std::vector<std::string>{"127.6.16.1"}; });
    }

    ScopedWorkDir m_dir;
    std::shared_ptr<RecordingMessageBox> m_boxes = std::make_shared<RecordingMessageBox>();
};

TEST_F(GermanWindowTest, TheBuiltTranslationIsLoadedForTheUsersLanguage) {
    // A default QLocale follows the environment that main sets, so this fails first if the German
    // settings did not take effect.
    EXPECT_EQ(QLocale().language(), QLocale::German);
    // The list may also hold other translators, so one whose path ends in the program's own file
    // name is enough.
    bool own = false;
    for (QTranslator* translator : g_installed)
        own = own || translator->filePath().endsWith(QStringLiteral("/korvadesk_de.qm"));
    EXPECT_TRUE(own) << "korvadesk_de.qm not loaded from " << testpaths::kBinaryDir
                     << "/translations";
}

// Looks the widgets up by object name, which does not depend on the language, and compares their
// visible texts without mnemonic markers. A changed menu entry therefore needs its German text
// here as well.
TEST_F(GermanWindowTest, MenusAndButtonsReadGerman) {
    auto window = openWindow();
    QStringList menus;
    for (QAction* action : window->findChild<QMenuBar*>("menuBar")->actions())
        menus << Shown(action->text());
    EXPECT_EQ(menus, (QStringList{"Aktion", "Einstellungen", "Hilfe", "Ansicht"}));
    EXPECT_EQ(MenuTexts(window->findChild<QMenu*>("actionMenu")),
              (QStringList{"Details...", "Weboberfläche...", "Upgrade...", "Zurücksetzen",
                           "Upgrade prüfen...", "Liste exportieren..."}));
    EXPECT_EQ(MenuTexts(window->findChild<QMenu*>("settingsMenu")),
              (QStringList{"Scan-Einstellung", "Produkttypen", "Einstellung Sammel-Upgrade",
                           "Produkttypen prüfen...", "Inventardatenbank..."}));
    EXPECT_EQ(Shown(window->findChild<QPushButton*>("exitButton")->text()), "Beenden");
    EXPECT_EQ(Shown(window->findChild<QPushButton*>("scanButton")->text()), "Scannen");
    EXPECT_EQ(window->findChild<QLabel*>("totalLabel")->text(), "Gesamt:");
    // The answer has to be queued before confirmExit asks, because the question is put to the
    // recorder during that call.
    m_boxes->queueAnswer(MessageAnswer::No);
    window->confirmExit();
    // Stops the test if no box or more than one was shown; the next line indexes the first.
    ASSERT_EQ(m_boxes->boxes().size(), 1u);
    EXPECT_EQ(m_boxes->boxes()[0].text, "Wirklich beenden?");
}

TEST_F(GermanWindowTest, DialogsBeyondThePartsReadGerman) {
    ProductTypeCheckDialog check("Korvadesk", ProfileFile::SetupIni(), nullptr,
                                 [](const ProductTypeCheckInput& input, int) {
                                     ProductTypeCheckResult result;
                                     result.name = input.name;
                                     return result;
                                 });
    ASSERT_TRUE(WaitUntil([&] { return !check.running(); }));
    // The end of the run and the final status text are awaited separately, so the test does not
    // rely on the text being there the moment running() turns false. No product type is written to
    // setup.ini here, hence both counts are 0.
    ASSERT_TRUE(WaitUntil([&] {
        return check.findChild<QLabel*>("checkStatus")->text() ==
               "Fertig: 0 in Ordnung, 0 nicht in Ordnung.";
    })) << check.findChild<QLabel*>("checkStatus")->text().toStdString();
    EXPECT_EQ(check.findChild<QPushButton*>("checkAgainButton")->text(), "Erneut prüfen");
    EXPECT_EQ(check.findChild<QPushButton*>("stopButton")->text(), "Stopp");
    EXPECT_EQ(check.findChild<QPushButton*>("closeButton")->text(), "Schließen");

    InventoryDatabaseDialog database(ProfileFile::SetupIni(), nullptr);
    EXPECT_EQ(database.windowTitle(), "Inventardatenbank");
    EXPECT_EQ(database.findChild<QPushButton*>("databaseTestButton")->text(), "Testen");
    // The result is filled in by hand and turned into text by a static function, so no database is
    // needed. Only the beginning is compared, which leaves room for further words behind it.
    InventoryDatabaseCheck refused;
    refused.outcome = InventoryDatabaseCheck::Outcome::Refused;
    refused.problem = InventoryDatabaseProblem::PasswordInConnection;
    EXPECT_TRUE(InventoryDatabaseDialog::CheckText(refused).startsWith(
        "Die Verbindungsangabe enthält ein Passwort."));

    BatchProgressDialog batch(std::make_shared<BatchRunControl>(), "Korvadesk", nullptr,
                              [] { return false; });
    EXPECT_EQ(batch.findChild<QPushButton*>("verifyButton")->text(), "Upgrade prüfen...");
    EXPECT_EQ(batch.findChild<QLabel*>("sendingLabel")->text(),
              "Konfigurationsdatei wird gesendet...  Bitte warten...");

    // The window's status and end line of a verification: the verdicts keep their names.
    VerifyUpgradeParts parts;
    parts.clock = std::make_shared<FastBatchClock>();
    parts.openTransport = [](std::string& failure) {
        failure = "none here";
        return std::shared_ptr<VerifyTransport>();
    };
    // The verification is given no devices and is never started by this test, so the running text
    // shows zeros throughout and the end text has no verdict behind its colon.
    UpgradeVerification verification(parts);
    EXPECT_EQ(VerifyUpgradeItem::runningText(verification, 0),
              "Prüfung läuft: 0 von 0 ausstehend, noch 0 s");
    EXPECT_EQ(VerifyUpgradeItem::endText(verification), "Prüfung: ");
}

// Every text of the template has a finished German translation with the same placeholders,
// and the translation holds no text the template no longer has.
TEST(GermanTranslation, IsCompleteAndKeepsThePlaceholders) {
    const std::string dir = std::string(testpaths::kSourceDir) + "/data/translations/";
    const auto source = ReadTs(dir + "korvadesk.ts");
    const auto german = ReadTs(dir + "korvadesk_de.ts");
    // Guards the loop below, which would pass without a single check if the template could not be
    // read.
    ASSERT_GT(source.size(), 100u);
    // Equal sizes, together with the loop finding each template key in the German file, mean that
    // the two sets of keys are the same.
    EXPECT_EQ(german.size(), source.size());
    // Matches a percent sign and one digit, the form that QString::arg fills in.
    const QRegularExpression placeholder(QStringLiteral("%\\d"));
    for (const auto& [key, message] : source) {
        // Names the context and source text in a failure message, as the loop runs over more than
        // a hundred entries.
        SCOPED_TRACE((key.first + " | " + key.second).toStdString());
        const auto found = german.find(key);
        ASSERT_NE(found, german.end()) << "not in korvadesk_de.ts (make translations)";
        EXPECT_TRUE(found->second.finished);
        QStringList wanted, got;
        for (auto it = placeholder.globalMatch(key.second); it.hasNext();)
            wanted << it.next().captured();
        for (auto it = placeholder.globalMatch(found->second.translation); it.hasNext();)
            got << it.next().captured();
        // German word order may swap the placeholders, so they are compared sorted: "%2 ... %1"
        // matches "%1 ... %2", while a dropped, added or repeated one fails.
        wanted.sort();
        got.sort();
        EXPECT_EQ(got, wanted) << found->second.translation.toStdString();
    }
}

}  // namespace

// A main of its own is needed because the language must be in the environment before QApplication
// is constructed, which is too early for a fixture. TestHome is a named local and thus lasts until
// the tests have run.
int main(int argc, char** argv) {
    const TestHome home;
    // As a German desktop session starts the program.
    ::setenv("LANG", "de_DE.UTF-8", 1);
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    ::setenv("LANGUAGE", "de_DE:de", 1);
    // Qt picks its platform plugin while constructing the application, so this must come first;
    // offscreen lets the windows open without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Translators must be installed before a window is built, since widgets normally take their
    // translated texts at construction. They need the application object, so the call stands
    // between the two.
    g_installed = InstallTranslations(
        app, QLocale(), {QString::fromLatin1(testpaths::kBinaryDir) + "/translations"});
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
