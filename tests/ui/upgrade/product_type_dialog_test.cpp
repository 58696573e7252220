/*
 * Drives the product type list and the Software Version Setting dialog behind its Add and Edit
 * buttons on a setup.ini of the test's own, then compares rows, recorded messages and the file.
 * The second dialog is modal, so a test first hands its steps to whenSoftwareVersion and then
 * calls add or presses a button; the steps run inside that call. Other tests open the second
 * dialog directly, without the list. A test that expects nothing written compares the whole file
 * with its starting text, and the others read single keys back from disk.
 */
#include "ui/upgrade/product_type_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "support/recording_message_box.h"
#include "support/rename_counter.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "ui/widgets/device_list_ctrl.h"
#include "ui/widgets/ip_address_edit.h"
#include "ui/modal_helper.h"
#include "ui/upgrade/software_version_dialog.h"
#include "upgrade/password_protection.h"
#include "upgrade/product_type_table.h"

namespace {

// Three index names but only two sections: Ghost stands for an index name whose section is gone.
// Both passwords are in clear text, so a protected one found later was written by the dialog. Each
// test writes this text before it opens a dialog.
constexpr char kTwoTypes[] =
    "[ProductType]\nCount=3\nkey0=X1\nkey1=X2\nkey2=Ghost\n\n"
    "[X1]\nP_Type=X1\nSwVer=V1.0\nHwVer=Ver.A\nServerIP=10.0.0.1\nUserName=u1\n"
    "PassWord=old-clear\nFileType=1\nFileName=x1.bin\n\n"
    "[X2]\nP_Type=X2\nSwVer=V2.0\nHwVer=Ver.A\nServerIP=10.0.0.2\nUserName=u2\n"
    "PassWord=pw2\nFileType=1\nFileName=x2.bin\n";

// What the operator enters in the Software Version Setting dialog.
struct Entry {
    std::optional<QString> typedName;  // typed into the box, else the box stays as it is
    QString version;
    Octets server;
    QString user;
    QString password;
    QString file;
};

// Also the base of the two table-driven fixtures below. The helpers that read setup.ini open it
// anew on each call, so they show what is on disk and not what a dialog holds in memory.
class ProductTypeDialogTest : public ::testing::Test {
protected:
    // Shows the list and waits until it is on screen, since clickRow works with the geometry of a
    // laid-out view. setup.ini has to be written before this call, as the rows come from it.
    std::unique_ptr<ProductTypeDialog> open() {
        auto dialog = std::make_unique<ProductTypeDialog>("Korvadesk", m_boxes, nullptr,
                                                          ProfileFile::SetupIni());
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return dialog;
    }

    template <typename T>
    static T* child(QWidget* dialog, const char* name) {
        T* found = dialog->findChild<T*>(QString::fromLatin1(name));
        // EXPECT and not ASSERT, because ASSERT can not be used in a function that returns a
        // value. The name in the message tells which widget was not found.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Enters the values as an operator would, by key strokes, so that limits and signals tied to
    // typing take part. Only the server address is set directly.
    static void fill(SoftwareVersionDialog* dialog, const Entry& entry) {
        if (entry.typedName) {
            auto* box = child<QComboBox>(dialog, "productTypeCombo")->lineEdit();
            box->clear();
            QTest::keyClicks(box, *entry.typedName);
        }
        const auto retype = [dialog](const char* name, const QString& text) {
            auto* edit = child<QLineEdit>(dialog, name);
            // Emptied first: when a product type is edited the field already holds text, and the
            // keys would be added to it.
            edit->clear();
            QTest::keyClicks(edit, text);
        };
        retype("swVersionEdit", entry.version);
        child<IpAddressEdit>(dialog, "serverIpEdit")->setOctets(entry.server);
        retype("userNameEdit", entry.user);
        retype("passwordEdit", entry.password);
        retype("fileNameEdit", entry.file);
    }

    // Runs act on the Software Version Setting dialog once it is up, then presses button.
    static void whenSoftwareVersion(std::function<void(SoftwareVersionDialog*)> act) {
        // Has to be called before the dialog is opened, because the call that opens it does not
        // return until the dialog closes. For a modal widget of another class act is not run and
        // the answer is false. What act captures by reference lives on in the test body meanwhile.
        WhenModal([act = std::move(act)](QWidget* modal) {
            auto* dialog = qobject_cast<SoftwareVersionDialog*>(modal);
            if (!dialog) return false;
            act(dialog);
            return true;
        });
    }

    // Name, software version and file name of a row, in the order of the three columns.
    static QStringList row(DeviceListCtrl* list, int r) {
        return {list->cellText(r, 0), list->cellText(r, 1), list->cellText(r, 2)};
    }

    // The click goes to the viewport: an item view takes its mouse events there, and visualRect is
    // given in the viewport's coordinates.
    static void clickRow(DeviceListCtrl* list, int r) {
        const QRect cell = list->visualRect(list->model()->index(r, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    }

    // The value as it is stored, so a protected password comes back in its protected form;
    // readEntry gives the clear one. "<missing>" stands for a key or a section that is not there.
    static std::string raw(const std::string& section, const std::string& key) {
        return ProfileFile::SetupIni().readString(section, key, "<missing>", 4096);
    }

    static std::vector<std::string> index() {
        return ProductTypeTable(ProfileFile::SetupIni()).readIndex();
    }

    // The whole file as text, so that a comparison also catches a moved section or an extra line.
    std::string setupIni() const { return ScopedWorkDir::readFile("setup.ini"); }

    // The state folder has to be usable for a password to be stored; the last test puts a file in
    // its place to make that fail.
    void SetUp() override { std::filesystem::create_directories(m_dir.stateDir()); }

    ScopedWorkDir m_dir;
    // Made with Cancel as its answer; a test that needs a certain answer queues it before the
    // click that brings up the box.
    RecordingMessageBox m_boxes{MessageAnswer::Cancel};
};

TEST_F(ProductTypeDialogTest, OpensWithTheIndexInOrderAndEditAndDeleteGrey) {
    ScopedWorkDir::writeFile("setup.ini", kTwoTypes);
    auto dialog = open();
    EXPECT_EQ(dialog->windowTitle(), "Korvadesk");
    DeviceListCtrl* list = child<DeviceListCtrl>(dialog.get(), "productTypeList");
    ASSERT_EQ(list->columnCount(), 3);
    const std::pair<const char*, int> columns[] = {
        {"Product Type", 120}, {"Software Version", 180}, {"Upgrade File Name", 180}};
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(list->horizontalHeaderItem(c)->text(), columns[c].first);
        EXPECT_EQ(list->columnWidth(c), columns[c].second);
        // Only the horizontal part of the alignment is compared, so the vertical flags are free to
        // change.
        EXPECT_EQ(list->columnAlignment(c) & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    }
    EXPECT_TRUE(list->columnsMovable());
    ASSERT_EQ(list->rowCount(), 3);
    EXPECT_EQ(row(list, 0), (QStringList{"X1", "V1.0", "x1.bin"}));
    EXPECT_EQ(row(list, 1), (QStringList{"X2", "V2.0", "x2.bin"}));
    EXPECT_EQ(row(list, 2), (QStringList{"Ghost", "error", "error"}))
        << "an index name without its section";
    // -1 means that no row is marked, which is why Edit and Delete are grey below.
    EXPECT_EQ(list->selectionMark(), -1);
    EXPECT_TRUE(child<QPushButton>(dialog.get(), "addButton")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(dialog.get(), "editButton")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(dialog.get(), "deleteButton")->isEnabled());
}

TEST_F(ProductTypeDialogTest, AddWithATypedNameAppendsARowAndWritesTheSectionProtected) {
    ScopedWorkDir::writeFile("setup.ini", kTwoTypes);
    auto dialog = open();
    // Noted inside the steps and checked after them, as the modal dialog is closed by the time the
    // click on Add returns.
    bool masked = false;
    whenSoftwareVersion([&](SoftwareVersionDialog* svd) {
        EXPECT_EQ(svd->windowTitle(), "Korvadesk");
        auto* box = child<QComboBox>(svd, "productTypeCombo");
        // The box offers every index name, Ghost included, and none of them is chosen when adding.
        EXPECT_EQ(box->count(), 3);
        EXPECT_EQ(box->currentIndex(), -1);
        EXPECT_TRUE(child<QLineEdit>(svd, "swVersionEdit")->text().isEmpty());
        masked = child<QLineEdit>(svd, "passwordEdit")->echoMode() == QLineEdit::Password;
        fill(svd, {"X9", "V9.1", {10, 0, 0, 5}, "ftpuser", "s3cret-pw", "x9_fw.bin"});
        // Confirm has to close the dialog here, or the click on Add further down would not return.
        QTest::mouseClick(child<QPushButton>(svd, "confirmButton"), Qt::LeftButton);
    });
    QTest::mouseClick(child<QPushButton>(dialog.get(), "addButton"), Qt::LeftButton);
    EXPECT_TRUE(masked);
    EXPECT_TRUE(m_boxes.boxes().empty());
    DeviceListCtrl* list = dialog->list();
    ASSERT_EQ(list->rowCount(), 4);
    EXPECT_EQ(row(list, 3), (QStringList{"X9", "V9.1", "x9_fw.bin"}));
    // The new name goes to the end of the index, in line with its row at the bottom of the list.
    EXPECT_EQ(index(), (std::vector<std::string>{"X1", "X2", "Ghost", "X9"}));
    EXPECT_EQ(raw("X9", "P_Type"), "X9");
    EXPECT_EQ(raw("X9", "SwVer"), "V9.1");
    // HwVer and FileType are not among the values the operator entered; the dialog writes them by
    // itself.
    EXPECT_EQ(raw("X9", "HwVer"), "Ver.A");
    EXPECT_EQ(raw("X9", "ServerIP"), "10.0.0.5");
    EXPECT_EQ(raw("X9", "UserName"), "ftpuser");
    EXPECT_EQ(raw("X9", "FileType"), "1");
    EXPECT_EQ(raw("X9", "FileName"), "x9_fw.bin");
    // Three views of one password: protected in its key, nowhere in clear in the file, and clear
    // again when the table reads the entry.
    EXPECT_TRUE(IsProtectedPassword(raw("X9", "PassWord")));
    EXPECT_EQ(setupIni().find("s3cret-pw"), std::string::npos) << "never in clear";
    EXPECT_EQ(ProductTypeTable(ProfileFile::SetupIni()).readEntry("X9").PassWord, "s3cret-pw");
}

// Names are matched without regard to case. Typing "x1" therefore replaces the entry X1 and does
// not make a fourth row, but the new spelling is taken over in the list, in the index and in
// P_Type.
TEST_F(ProductTypeDialogTest, AddWithAnExistingNameInOtherCaseUpdatesThatRowOnly) {
    ScopedWorkDir::writeFile("setup.ini", kTwoTypes);
    auto dialog = open();
    whenSoftwareVersion([&](SoftwareVersionDialog* svd) {
        fill(svd, {"x1", "V1.5", {10, 0, 0, 7}, "n", "p", "x1b.bin"});
        QTest::mouseClick(child<QPushButton>(svd, "confirmButton"), Qt::LeftButton);
    });
    dialog->add();
    DeviceListCtrl* list = dialog->list();
    ASSERT_EQ(list->rowCount(), 3);
    EXPECT_EQ(row(list, 0), (QStringList{"x1", "V1.5", "x1b.bin"}));
    EXPECT_EQ(row(list, 1), (QStringList{"X2", "V2.0", "x2.bin"}));
    EXPECT_EQ(index(), (std::vector<std::string>{"x1", "X2", "Ghost"}));
    // Asked for as X1 although x1 was typed: the section is found under either spelling.
    EXPECT_EQ(raw("X1", "SwVer"), "V1.5") << "the section replaced";
    EXPECT_EQ(raw("X1", "P_Type"), "x1");
    EXPECT_EQ(raw("X2", "SwVer"), "V2.0");
}

TEST_F(ProductTypeDialogTest, EditShowsTheRowAndChoosingAnotherTypeSavesUnderTheChosenName) {
    ScopedWorkDir::writeFile("setup.ini", kTwoTypes);
    auto dialog = open();
    DeviceListCtrl* list = dialog->list();
    // The click marks the row and wakes both buttons; Edit then works on the marked row.
    clickRow(list, 0);
    EXPECT_EQ(list->selectionMark(), 0);
    ASSERT_TRUE(child<QPushButton>(dialog.get(), "editButton")->isEnabled());
    EXPECT_TRUE(child<QPushButton>(dialog.get(), "deleteButton")->isEnabled());

    // Filled while the modal dialog is open and compared once it has closed.
    std::vector<QString> shown;
    whenSoftwareVersion([&](SoftwareVersionDialog* svd) {
        auto* box = child<QComboBox>(svd, "productTypeCombo");
        shown = {box->currentText(),
                 child<QLineEdit>(svd, "swVersionEdit")->text(),
                 QString::fromStdString(
                     NumberToAddress(child<IpAddressEdit>(svd, "serverIpEdit")->address())),
                 child<QLineEdit>(svd, "userNameEdit")->text(),
                 child<QLineEdit>(svd, "passwordEdit")->text(),
                 child<QLineEdit>(svd, "fileNameEdit")->text()};
        // The operator chooses X2 in the list of the box: its values replace the fields.
        box->setCurrentIndex(1);
        // Qt sends activated only when a user chooses an item, not for setCurrentIndex, so the
        // test sends it to have the fields filled.
        emit box->activated(1);
        EXPECT_EQ(child<QLineEdit>(svd, "swVersionEdit")->text(), "V2.0");
        EXPECT_EQ(child<QLineEdit>(svd, "passwordEdit")->text(), "pw2");
        auto* version = child<QLineEdit>(svd, "swVersionEdit");
        version->clear();
        QTest::keyClicks(version, "V2.2");
        // Return does the work of the Confirm button, as the saved values below show.
        QTest::keyClick(svd, Qt::Key_Return);
    });
    QTest::mouseClick(child<QPushButton>(dialog.get(), "editButton"), Qt::LeftButton);
    EXPECT_EQ(shown, (std::vector<QString>{"X1", "V1.0", "10.0.0.1", "u1", "old-clear", "x1.bin"}))
        << "a clear-text password of an older file is shown as it is";
    EXPECT_EQ(row(list, 0), (QStringList{"X1", "V1.0", "x1.bin"}));
    // The save went to the chosen X2, so its row changes although row 0 was the one opened for
    // editing.
    EXPECT_EQ(row(list, 1), (QStringList{"X2", "V2.2", "x2.bin"}));
    EXPECT_EQ(raw("X1", "SwVer"), "V1.0") << "the edited product type is unchanged";
    EXPECT_EQ(raw("X1", "PassWord"), "old-clear");
    EXPECT_EQ(raw("X2", "SwVer"), "V2.2");
    // Saving X2 turned its clear password into a protected one. X1 was only shown and not saved,
    // so its password is still in clear.
    EXPECT_TRUE(IsProtectedPassword(raw("X2", "PassWord")));
    EXPECT_EQ(ProductTypeTable(ProfileFile::SetupIni()).readEntry("X2").PassWord, "pw2");
    EXPECT_EQ(index(), (std::vector<std::string>{"X1", "X2", "Ghost"}));
}

TEST_F(ProductTypeDialogTest, TextTypedAfterAChoiceIsTheNameAndAChoiceAfterTypingIsAgain) {
    ScopedWorkDir::writeFile("setup.ini", kTwoTypes);
    {
        // Edit X1, then type another name over the chosen one: saved under the typed name.
        SoftwareVersionDialog svd("X1", "Korvadesk", m_boxes, nullptr, ProfileFile::SetupIni());
        auto* box = child<QComboBox>(&svd, "productTypeCombo");
        ASSERT_EQ(box->currentIndex(), 0);
        // The whole name is selected, so the keys replace "X1"; without this they would be added
        // to it.
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), "X7");
        // confirm is called directly on a dialog that was never shown, so no modal steps are
        // needed.
        ASSERT_TRUE(svd.confirm());
        EXPECT_EQ(svd.productTypeName(), "X7");
    }
    EXPECT_EQ(raw("X7", "SwVer"), "V1.0") << "X1's values, under the typed name";
    EXPECT_EQ(raw("X1", "SwVer"), "V1.0");
    {
        // Typed, then X2 chosen from the list: the choice is the name.
        SoftwareVersionDialog svd("", "Korvadesk", m_boxes, nullptr, ProfileFile::SetupIni());
        auto* box = child<QComboBox>(&svd, "productTypeCombo");
        QTest::keyClicks(box->lineEdit(), "Zed");
        box->setCurrentIndex(1);
        emit box->activated(1);
        ASSERT_TRUE(svd.confirm());
        EXPECT_EQ(svd.productTypeName(), "X2");
    }
    // The name typed before the choice left no section behind.
    EXPECT_EQ(raw("Zed", "P_Type"), "<missing>");
    EXPECT_TRUE(m_boxes.boxes().empty());
}

TEST_F(ProductTypeDialogTest, EditingANameWithoutSectionShowsErrorAndTheBroadcastAddress) {
    ScopedWorkDir::writeFile("setup.ini", kTwoTypes);
    auto dialog = open();
    std::vector<QString> shown;
    whenSoftwareVersion([&](SoftwareVersionDialog* svd) {
        // The row is Ghost, whose values read as "error". That text is no address, and the address
        // field shows all ones for it.
        shown = {child<QComboBox>(svd, "productTypeCombo")->currentText(),
                 child<QLineEdit>(svd, "swVersionEdit")->text(),
                 QString::fromStdString(
                     NumberToAddress(child<IpAddressEdit>(svd, "serverIpEdit")->address())),
                 child<QLineEdit>(svd, "fileNameEdit")->text()};
        // Cancel lets the double-click below return; until then it is held up by the modal dialog.
        QTest::mouseClick(child<QPushButton>(svd, "cancelButton"), Qt::LeftButton);
    });
    // A double-click on a row edits it.
    DeviceListCtrl* list = dialog->list();
    const QRect cell = list->visualRect(list->model()->index(2, 0));
    // A double-click by hand starts with a single click, which marks the row that is then edited.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(shown, (std::vector<QString>{"Ghost", "error", "255.255.255.255", "error"}));
    EXPECT_EQ(setupIni(), kTwoTypes) << "Cancel writes nothing and the index is unchanged";
}

TEST_F(ProductTypeDialogTest, DeleteRemovesTheRowAndSectionAndRenumbersTheIndex) {
    ScopedWorkDir::writeFile("setup.ini", kTwoTypes);
    auto dialog = open();
    // No row is marked yet, so both remove and edit only bring up the message. If edit opened its
    // dialog here, the test would hang, as no steps wait for it.
    dialog->remove();
    EXPECT_EQ(m_boxes.texts(), std::vector<std::string>{"No selected item."});
    dialog->edit();
    EXPECT_EQ(m_boxes.texts().back(), "No selected item.");
    EXPECT_EQ(setupIni(), kTwoTypes);

    clickRow(dialog->list(), 0);
    QTest::mouseClick(child<QPushButton>(dialog.get(), "deleteButton"), Qt::LeftButton);
    // The two boxes are those of the calls above: Delete itself asks nothing.
    EXPECT_EQ(m_boxes.texts().size(), 2u) << "no question";
    ASSERT_EQ(dialog->list()->rowCount(), 2);
    EXPECT_EQ(row(dialog->list(), 0), (QStringList{"X2", "V2.0", "x2.bin"}));
    // The index closes up: Count falls from 3 to 2, X2 moves from key1 to key0 and Ghost from key2
    // to key1, and the old key2 is gone.
    EXPECT_EQ(raw("ProductType", "Count"), "2");
    EXPECT_EQ(raw("ProductType", "key0"), "X2");
    EXPECT_EQ(raw("ProductType", "key1"), "Ghost");
    EXPECT_EQ(raw("ProductType", "key2"), "<missing>");
    EXPECT_EQ(raw("X1", "P_Type"), "<missing>");
    EXPECT_EQ(raw("X2", "P_Type"), "X2");
}

TEST_F(ProductTypeDialogTest, EmptyNameAsksAndCancelStaysWhileOkAbandonsWithNothingWritten) {
    ScopedWorkDir::writeFile("setup.ini", kTwoTypes);
    auto dialog = open();
    bool stayed = false;
    whenSoftwareVersion([&](SoftwareVersionDialog* svd) {
        // No name is typed and none is chosen, while the other fields are filled, so the empty
        // name alone brings up the question.
        fill(svd, {std::nullopt, "V", {10, 0, 0, 9}, "u", "p", "f"});
        // The answer has to be queued before the click, since the box is answered while the click
        // is being handled.
        m_boxes.queueAnswer(MessageAnswer::Cancel);
        QTest::mouseClick(child<QPushButton>(svd, "confirmButton"), Qt::LeftButton);
        // Read between the two answers: Cancel keeps the dialog open, and the Ok that follows
        // closes it.
        stayed = svd->isVisible();
        m_boxes.queueAnswer(MessageAnswer::Ok);
        QTest::mouseClick(child<QPushButton>(svd, "confirmButton"), Qt::LeftButton);
    });
    dialog->add();
    EXPECT_TRUE(stayed);
    ASSERT_EQ(m_boxes.boxes().size(), 2u);
    for (const auto& box : m_boxes.boxes()) {
        EXPECT_EQ(box.text, "Do you abort this Product Config.");
        EXPECT_EQ(box.caption, std::string()) << "an empty caption";
        EXPECT_EQ(box.buttons, MessageButtons::OkCancel);
    }
    EXPECT_EQ(dialog->list()->rowCount(), 3);
    EXPECT_EQ(setupIni(), kTwoTypes);
}

// A name that must be refused, with the exact message the operator gets; name only labels the case
// in the test report.
struct BadNameCase {
    const char* name;
    QString typed;
    const char* message;
};

// Adds a parameter to the fixture above, so its helpers and its setup serve these cases too.
class ProductTypeBadNameTest : public ProductTypeDialogTest,
                               public ::testing::WithParamInterface<BadNameCase> {};

TEST_P(ProductTypeBadNameTest, IsRefusedWithAMessageAndNothingIsWritten) {
    const BadNameCase& c = GetParam();
    ScopedWorkDir::writeFile("setup.ini", kTwoTypes);
    auto dialog = open();
    bool stayed = false;
    QString kept;
    whenSoftwareVersion([&](SoftwareVersionDialog* svd) {
        fill(svd, {c.typed, "V", {10, 0, 0, 9}, "u", "p", "f"});
        QTest::mouseClick(child<QPushButton>(svd, "confirmButton"), Qt::LeftButton);
        stayed = svd->isVisible();
        // The refused text stays in the box for the operator to correct.
        kept = child<QComboBox>(svd, "productTypeCombo")->currentText();
        // A refused name leaves the dialog open, so the steps end with Cancel; otherwise add would
        // not return.
        QTest::mouseClick(child<QPushButton>(svd, "cancelButton"), Qt::LeftButton);
    });
    dialog->add();
    EXPECT_TRUE(stayed);
    EXPECT_EQ(kept, c.typed) << "not cut";
    EXPECT_EQ(m_boxes.texts(), std::vector<std::string>{c.message});
    EXPECT_EQ(dialog->list()->rowCount(), 3);
    EXPECT_EQ(setupIni(), kTwoTypes);
}

// The first name is 32 characters long, one over the limit of 31. The bracket and the slash are
// refused inside a name, the equals sign and the semicolon at its start, and the blank at either
// end.
INSTANTIATE_TEST_SUITE_P(
    Table, ProductTypeBadNameTest,
    ::testing::Values(
        BadNameCase{"thirty two", QString(32, 'n'),
                    "Product Type is too long: at most 31 characters."},
        BadNameCase{"bracket", "A]B", "Product Type can not contain \"]\"."},
        BadNameCase{"equals first", "=A", "Product Type can not begin with \"=\"."},
        BadNameCase{"semicolon first", ";A", "Product Type can not begin with \";\"."},
        BadNameCase{"slash", "../A", "Product Type can not contain \"/\"."},
        BadNameCase{"trailing blank", "X1 ", "Product Type can not begin or end with a blank."},
        BadNameCase{"index section", "ProductType",
                    "Product Type can not be \"ProductType\": setup.ini keeps other settings "
                    "under that name."}),
    [](const auto& info) { return TestCaseName(info.param.name); });

// A field value the settings file can not keep, and the message that refuses it. Each case touches
// one field only.
struct BadValueCase {
    const char* name;
    const char* field;  // object name of the edit
    QString pasted;
    const char* message;
};

class ProductTypeBadValueTest : public ProductTypeDialogTest,
                                public ::testing::WithParamInterface<BadValueCase> {};

TEST_P(ProductTypeBadValueTest, PastedValueTheFileCannotHoldIsRefusedAndNothingIsWritten) {
    const BadValueCase& c = GetParam();
    ScopedWorkDir::writeFile("setup.ini", kTwoTypes);
    // Opened on X2, whose stored values are all acceptable, so the refusal can only come from the
    // pasted one.
    SoftwareVersionDialog svd("X2", "Korvadesk", m_boxes, nullptr, ProfileFile::SetupIni());
    svd.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&svd));
    auto* edit = child<QLineEdit>(&svd, c.field);
    // Emptied so that the pasted text is the whole value and not a piece within the old one.
    edit->clear();
    QApplication::clipboard()->setText(c.pasted);
    edit->paste();
    // If the field changed the text while pasting, the checks below would be about another value,
    // so the test stops here.
    ASSERT_EQ(edit->text(), c.pasted) << "the field takes what is pasted";
    QTest::mouseClick(child<QPushButton>(&svd, "confirmButton"), Qt::LeftButton);
    EXPECT_TRUE(svd.isVisible());
    EXPECT_EQ(m_boxes.texts(), std::vector<std::string>{c.message});
    EXPECT_EQ(setupIni(), kTwoTypes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProductTypeBadValueTest,
    ::testing::Values(
        BadValueCase{"tab in version", "swVersionEdit", "V\t2",
                     "Software Version can not contain a line break or another control "
                     "character."},
        BadValueCase{"line feed in user", "userNameEdit", "u\nroot",
                     "User name can not contain a line break or another control character."},
        BadValueCase{"line feed in password", "passwordEdit", "p\nw",
                     "Password can not contain a line break or another control character."},
        // 32 characters, 64 bytes: the settings file's reads keep 31 bytes of the version.
        BadValueCase{"two-byte characters", "swVersionEdit", QString(32, QChar(0xE9)),
                     "Software Version is too long: at most 32 characters."}),
    [](const auto& info) { return TestCaseName(info.param.name); });

TEST_F(ProductTypeDialogTest, CloseBoxOfTheSoftwareVersionDialogSavesLikeConfirm) {
    ScopedWorkDir::writeFile("setup.ini", kTwoTypes);
    SoftwareVersionDialog svd("X2", "Korvadesk", m_boxes, nullptr, ProfileFile::SetupIni());
    svd.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&svd));
    // X2 is the second name of the index, hence position 1.
    EXPECT_EQ(child<QComboBox>(&svd, "productTypeCombo")->currentIndex(), 1);
    auto* file = child<QLineEdit>(&svd, "fileNameEdit");
    file->clear();
    QTest::keyClicks(file, "x2-new.bin");
    // The event is sent straight to the dialog, so it has been handled when sendEvent returns and
    // its accepted flag can be read.
    QCloseEvent event;
    QApplication::sendEvent(&svd, &event);
    EXPECT_TRUE(event.isAccepted());
    EXPECT_EQ(svd.result(), QDialog::Accepted);
    EXPECT_EQ(svd.productTypeName(), "X2");
    EXPECT_EQ(svd.upgradeFileName(), "x2-new.bin");
    EXPECT_EQ(raw("X2", "FileName"), "x2-new.bin");
    // The password was not touched in the dialog, and saving the other fields keeps it.
    EXPECT_EQ(ProductTypeTable(ProfileFile::SetupIni()).readEntry("X2").PassWord, "pw2");
}

TEST_F(ProductTypeDialogTest, ChoosingAnEmptyIndexNameSaysNoProductType) {
    // Count=2 with an empty key0: the empty name still takes position 0 in the box and can be
    // chosen.
    ScopedWorkDir::writeFile("setup.ini", "[ProductType]\nCount=2\nkey0=\nkey1=X1\n");
    SoftwareVersionDialog svd("", "Korvadesk", m_boxes, nullptr, ProfileFile::SetupIni());
    auto* box = child<QComboBox>(&svd, "productTypeCombo");
    box->setCurrentIndex(0);
    emit box->activated(0);
    EXPECT_EQ(m_boxes.texts(), std::vector<std::string>{"No Product Type."});
}

TEST_F(ProductTypeDialogTest, BackgroundClickGreysEditAndDeleteUntilARowIsClickedAgain) {
    ScopedWorkDir::writeFile("setup.ini", kTwoTypes);
    auto dialog = open();
    auto* editButton = child<QPushButton>(dialog.get(), "editButton");
    auto* deleteButton = child<QPushButton>(dialog.get(), "deleteButton");
    clickRow(dialog->list(), 1);
    ASSERT_TRUE(editButton->isEnabled());
    // Below the list, left of the Add button.
    const QPoint background(2, dialog->height() - 4);
    // Makes sure the point lies on the dialog's bare background and not on a child, where a click
    // by hand would go to that child.
    ASSERT_EQ(dialog->childAt(background), nullptr);
    QTest::mouseClick(dialog.get(), Qt::LeftButton, {}, background);
    EXPECT_FALSE(editButton->isEnabled());
    EXPECT_FALSE(deleteButton->isEnabled());
    // The mark goes with the buttons, so Edit and Delete have no row left to work on.
    EXPECT_EQ(dialog->list()->selectionMark(), -1);
    clickRow(dialog->list(), 0);
    EXPECT_TRUE(editButton->isEnabled());
    EXPECT_TRUE(deleteButton->isEnabled());
}

TEST_F(ProductTypeDialogTest, ClosingTheDialogWritesTheIndexFromItsRows) {
    ScopedWorkDir::writeFile("setup.ini",
                             "[ProductType]\nCount=2\nkey0=X1\nkey1=X2\nkey7=stray\n\n"
                             "[X1]\nP_Type=X1\n");
    auto dialog = open();
    dialog->close();
    // Closing writes the index section anew from the rows: key7 lay beyond Count, never became a
    // row and is dropped. The new section stands behind X1. X2 keeps its index name although it
    // has no section.
    EXPECT_EQ(setupIni(), "[X1]\nP_Type=X1\n\n[ProductType]\nCount=2\nkey0=X1\nkey1=X2\n");
}

// The entry and its index name, and a deletion with the renumbered index, each reach the
// disk as one rename: killed or out of room between two, the file held an entry that the
// index did not name, or an index without its entry.
TEST_F(ProductTypeDialogTest, AddAndDeleteEachChangeTheFileWithOneRename) {
    ScopedWorkDir::writeFile("setup.ini", kTwoTypes);
    auto dialog = open();
    // Made after the dialog is open, so that only the renames caused by the add and the delete are
    // counted.
    RenameCounter renames(m_dir.root(), "setup.ini");
    whenSoftwareVersion([&](SoftwareVersionDialog* svd) {
        fill(svd, {"X9", "V9.1", {10, 0, 0, 5}, "ftpuser", "s3cret-pw", "x9_fw.bin"});
        QTest::mouseClick(child<QPushButton>(svd, "confirmButton"), Qt::LeftButton);
    });
    dialog->add();
    EXPECT_EQ(renames.count(), 1);
    EXPECT_EQ(index(), (std::vector<std::string>{"X1", "X2", "Ghost", "X9"}));
    EXPECT_EQ(raw("X9", "FileName"), "x9_fw.bin");

    clickRow(dialog->list(), 0);
    dialog->remove();
    // The counter keeps its running total: one rename for the add and one more for the delete.
    EXPECT_EQ(renames.count(), 2);
    EXPECT_EQ(index(), (std::vector<std::string>{"X2", "Ghost", "X9"}));
    EXPECT_EQ(raw("X1", "P_Type"), "<missing>");
}

// No key for the password: neither the entry (without its password it would be sent as
// "error") nor its index name is written; the list shows what was typed, as for a file that
// cannot be written.
TEST_F(ProductTypeDialogTest, AConfirmWhosePasswordCannotBeStoredWritesNothing) {
    ScopedWorkDir::writeFile("setup.ini", kTwoTypes);
    std::filesystem::remove_all(m_dir.root() / "state");
    // A plain file now stands where the state folder was, so the folder can not be used or made
    // again, and the password can not be stored.
    ScopedWorkDir::writeFile(m_dir.root() / "state", "not a folder");
    auto dialog = open();
    whenSoftwareVersion([&](SoftwareVersionDialog* svd) {
        fill(svd, {"X9", "V9.1", {10, 0, 0, 5}, "ftpuser", "s3cret-pw", "x9_fw.bin"});
        QTest::mouseClick(child<QPushButton>(svd, "confirmButton"), Qt::LeftButton);
    });
    dialog->add();
    EXPECT_EQ(setupIni(), kTwoTypes);
    // The list gets its fourth row all the same, so here the rows and the file differ.
    ASSERT_EQ(dialog->list()->rowCount(), 4);
    EXPECT_EQ(row(dialog->list(), 3), (QStringList{"X9", "V9.1", "x9_fw.bin"}));
}

}  // namespace
