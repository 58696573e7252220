/*
 * Drives the batch upgrade settings dialog with typed keys, clicks and close events, and checks
 * its fields, the boxes it shows and the setup.ini it leaves. The dialog gets its settings file
 * when open() builds it, so a test that needs stored values writes setup.ini first. Confirm and
 * the close box take the same checking path, while Cancel and Escape leave without saving.
 * Comparing the whole file text with what was there before shows that nothing was written.
 */
#include "ui/batch/batch_upgrade_setting_dialog.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "ui/widgets/dialog_units.h"
#include "ui/widgets/ip_address_edit.h"
#include "ui/widgets/menu_mnemonics.h"

namespace {

// The numbers differ from the dialog's defaults (2 for 3, 4 for 3, 7 for 5, 45 for 30) and mode 1
// selects the range, so a field that was not loaded from the file would show. They all lie within
// the ranges the dialog accepts.
constexpr char kStored[] =
    "[Batch Upgrade Setting]\nUpgradeMode=1\nStart IP=127.9.0.1\nEnd IP=127.9.0.30\n"
    "Ping Count=2\nGet Version=0\nPing TimeOut=4\nIsUpgrade=1\nMaxDownloadNum=7\n"
    "WaitTime=45\n";

class BatchUpgradeSettingDialogTest : public ::testing::Test {
protected:
    // Uses show() and not exec(), so the test goes on while the dialog is open. The exposure check
    // is an EXPECT because the ASSERT macros cannot be used in a function that returns a value.
    std::unique_ptr<BatchUpgradeSettingDialog> open() {
        auto dialog =
            std::make_unique<BatchUpgradeSettingDialog>(m_boxes, nullptr, ProfileFile::SetupIni());
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return dialog;
    }

    template <typename T>
    static T* child(QWidget* dialog, const char* name) {
        // The search goes through nested children too, and gives null when the name is absent or
        // belongs to another type. The name goes into the message because the failure is reported
        // from here, not from the calling line.
        T* found = dialog->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Typed keys pass through the field's own input handling, which setText() would bypass along
    // with any validator. The clear() comes first so that the new text replaces the old.
    static void retype(QWidget* dialog, const char* edit, const QString& text) {
        auto* field = child<QLineEdit>(dialog, edit);
        field->clear();
        QTest::keyClicks(field, text);
    }

    // The event goes straight to the dialog, whose close handling then decides whether it stays
    // open. sendEvent() returns after the handling, so the outcome can be checked on the next
    // line.
    static void sendCloseBox(QWidget* dialog) {
        QCloseEvent event;
        QApplication::sendEvent(dialog, &event);
    }

    std::string setupIni() const { return ScopedWorkDir::readFile("setup.ini"); }

    ScopedWorkDir m_dir;
    RecordingMessageBox m_boxes;
};

TEST_F(BatchUpgradeSettingDialogTest, OpensWithTheDialogDefaultsAndItsTexts) {
    auto dialog = open();
    EXPECT_EQ(dialog->windowTitle(), "Batch Upgrade Setting");
    EXPECT_EQ(MnemonicFree(child<QRadioButton>(dialog.get(), "scanResultRadio")->text()),
              "Scan Result");
    EXPECT_EQ(MnemonicFree(child<QRadioButton>(dialog.get(), "rangeRadio")->text()),
              "Specified IP Range");
    // The texts are compared exactly, so the double spaces in "Start  IP:" and "[10,  120]
    // seconds" count, as does the space that ends the warning.
    const std::pair<const char*, const char*> labels[] = {
        {"startIpLabel", "Start  IP:"},
        {"endIpLabel", "End IP:"},
        {"pingCountLabel", "Ping Count:"},
        {"pingCountHint", "[1,5]"},
        {"timeoutLabel", "Timeout threshold:"},
        {"timeoutHint", "[1,5]  seconds"},
        {"maxDownloadLabel", "Max download Number:"},
        {"maxDownloadHint", "[1,10]"},
        {"intervalLabel", "Download Interval:"},
        {"intervalHint", "[10,  120] seconds"},
        {"warningLabel",
         "Warning: Set too long Download Interval  will take a long waiting time to Batch "
         "Upgrade. "}};
    for (const auto& [name, text] : labels)
        EXPECT_EQ(child<QLabel>(dialog.get(), name)->text(), text) << name;
    EXPECT_EQ(MnemonicFree(child<QPushButton>(dialog.get(), "confirmButton")->text()), "Confirm");
    EXPECT_EQ(MnemonicFree(child<QPushButton>(dialog.get(), "cancelButton")->text()), "Cancel");

    // No section: the dialog's defaults, "Scan Result" with both entries disabled.
    EXPECT_TRUE(child<QRadioButton>(dialog.get(), "scanResultRadio")->isChecked());
    auto* start = child<IpAddressEdit>(dialog.get(), "startIpEdit");
    auto* end = child<IpAddressEdit>(dialog.get(), "endIpEdit");
    EXPECT_EQ(start->address(), AddressToNumber("192.168.1.1"));
    EXPECT_EQ(end->address(), AddressToNumber("192.168.1.1"));
    EXPECT_FALSE(start->isEnabled());
    EXPECT_FALSE(end->isEnabled());
    EXPECT_EQ(child<QLineEdit>(dialog.get(), "pingCountEdit")->text(), "3");
    EXPECT_EQ(child<QLineEdit>(dialog.get(), "timeoutEdit")->text(), "3");
    EXPECT_EQ(child<QLineEdit>(dialog.get(), "maxDownloadEdit")->text(), "5");
    EXPECT_EQ(child<QLineEdit>(dialog.get(), "intervalEdit")->text(), "30");

    // The radio buttons enable and disable the entries.
    QTest::mouseClick(child<QRadioButton>(dialog.get(), "rangeRadio"), Qt::LeftButton);
    EXPECT_TRUE(start->isEnabled());
    EXPECT_TRUE(end->isEnabled());
    QTest::mouseClick(child<QRadioButton>(dialog.get(), "scanResultRadio"), Qt::LeftButton);
    EXPECT_FALSE(start->isEnabled());
    EXPECT_FALSE(end->isEnabled());
}

TEST_F(BatchUpgradeSettingDialogTest, ScanResultStillChecksAndSavesTheDisabledRangeAsTyped) {
    auto dialog = open();
    // In this mode the entries are disabled and would not take typed keys, so the octets are set
    // by code.
    child<IpAddressEdit>(dialog.get(), "startIpEdit")->setOctets({127, 9, 0, 5});
    child<IpAddressEdit>(dialog.get(), "endIpEdit")->setOctets({127, 9, 0, 6});
    retype(dialog.get(), "pingCountEdit", "03");
    retype(dialog.get(), "intervalEdit", "010");
    QTest::mouseClick(child<QPushButton>(dialog.get(), "confirmButton"), Qt::LeftButton);
    EXPECT_TRUE(m_boxes.boxes().empty());
    // The qualified call reads QDialog's own result code, whatever the dialog class may declare
    // under that name.
    EXPECT_EQ(dialog->QDialog::result(), QDialog::Accepted);
    // The fields are saved as text, so "03" and "010" keep their zeros, while values() has them as
    // 3 and 10. The zero does not make 010 octal, which would be 8. Fields left alone are written
    // with their defaults, such as 3 for the time-out and 5 for the downloads.
    EXPECT_EQ(setupIni(),
              "[Batch Upgrade Setting]\nUpgradeMode=0\nStart IP=127.9.0.5\nEnd IP=127.9.0.6\n"
              "Ping Count=03\nGet Version=0\nPing TimeOut=3\nIsUpgrade=1\nMaxDownloadNum=5\n"
              "WaitTime=010\n");
    EXPECT_EQ(dialog->values().pingCount, 3);
    EXPECT_EQ(dialog->values().waitTime, 10);
    EXPECT_EQ(dialog->values().startIp, AddressToNumber("127.9.0.5"));
}

TEST_F(BatchUpgradeSettingDialogTest, RefusalKeepsTheDialogOpenWithTheFieldsAndWritesNothing) {
    ScopedWorkDir::writeFile("setup.ini", kStored);
    auto dialog = open();
    EXPECT_TRUE(child<QRadioButton>(dialog.get(), "rangeRadio")->isChecked());
    EXPECT_TRUE(child<IpAddressEdit>(dialog.get(), "startIpEdit")->isEnabled());
    EXPECT_EQ(child<QLineEdit>(dialog.get(), "maxDownloadEdit")->text(), "7");
    // The spy is in place before the first click, so the count of 1 at the end covers the refusals
    // as well as the final confirm.
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    retype(dialog.get(), "pingCountEdit", "-1");
    QTest::mouseClick(child<QPushButton>(dialog.get(), "confirmButton"), Qt::LeftButton);
    ASSERT_EQ(m_boxes.boxes().size(), 1u);
    EXPECT_EQ(m_boxes.boxes()[0].text, "Including char not being in the range [1-5]");
    EXPECT_EQ(m_boxes.boxes()[0].caption, std::nullopt);
    EXPECT_EQ(m_boxes.boxes()[0].buttons, MessageButtons::Ok);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(accepted.count(), 0);
    EXPECT_EQ(child<QLineEdit>(dialog.get(), "pingCountEdit")->text(), "-1");
    EXPECT_EQ(setupIni(), kStored);

    // The close box checks the same way and stays open.
    sendCloseBox(dialog.get());
    // The recorder keeps earlier boxes: the first is from Confirm, the second from the close box.
    ASSERT_EQ(m_boxes.texts().size(), 2u);
    EXPECT_EQ(m_boxes.texts()[1], "Including char not being in the range [1-5]");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(setupIni(), kStored);

    // Mended, the close box confirms like Confirm.
    retype(dialog.get(), "pingCountEdit", "5");
    // 121 is one above the upper limit and 120, tried next, is the limit itself. The ping count of
    // 5 is at its own limit, so only the interval is refused here.
    retype(dialog.get(), "intervalEdit", "121");
    sendCloseBox(dialog.get());
    EXPECT_EQ(m_boxes.texts().back(), "Download Interval is out of range [10-120].");
    retype(dialog.get(), "intervalEdit", "120");
    sendCloseBox(dialog.get());
    // Still three boxes: two for the ping count and one for the interval. The last close event was
    // accepted without a word.
    EXPECT_EQ(m_boxes.texts().size(), 3u);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_EQ(ProfileFile::SetupIni().readString(kBatchSection, "WaitTime", "", 32), "120");
    EXPECT_EQ(ProfileFile::SetupIni().readString(kBatchSection, "Ping Count", "", 32), "5");
    EXPECT_EQ(ProfileFile::SetupIni().readString(kBatchSection, "UpgradeMode", "", 32), "1");
}

TEST_F(BatchUpgradeSettingDialogTest, ReversedRangeSaysSoAndEndsConfirmedWithoutWriting) {
    ScopedWorkDir::writeFile("setup.ini", kStored);
    auto dialog = open();
    // Start 30 and end 29 are reversed by one, the smallest step that makes the range run
    // backwards.
    child<IpAddressEdit>(dialog.get(), "startIpEdit")->setOctets({127, 9, 0, 30});
    child<IpAddressEdit>(dialog.get(), "endIpEdit")->setOctets({127, 9, 0, 29});
    retype(dialog.get(), "maxDownloadEdit", "1");
    QTest::mouseClick(child<QPushButton>(dialog.get(), "confirmButton"), Qt::LeftButton);
    EXPECT_EQ(m_boxes.texts(), std::vector<std::string>{"IP address can not be empty."});
    // Accepted does not prove that the settings were saved. A wrong number keeps the dialog open,
    // but a reversed range ends it as accepted: values() carries 30, 29 and 1 while the file keeps
    // 1, 30 and 7.
    EXPECT_EQ(dialog->QDialog::result(), QDialog::Accepted);
    EXPECT_EQ(setupIni(), kStored);
    EXPECT_EQ(dialog->values().startIp, AddressToNumber("127.9.0.30"));
    EXPECT_EQ(dialog->values().endIp, AddressToNumber("127.9.0.29"));
    EXPECT_EQ(dialog->values().maxDownloadNum, 1);
}

TEST_F(BatchUpgradeSettingDialogTest, CancelAndEscapeWriteNothing) {
    ScopedWorkDir::writeFile("setup.ini", kStored);
    auto dialog = open();
    retype(dialog.get(), "pingCountEdit", "4");
    QTest::mouseClick(child<QPushButton>(dialog.get(), "cancelButton"), Qt::LeftButton);
    EXPECT_EQ(dialog->QDialog::result(), QDialog::Rejected);

    // open() builds the second dialog before the assignment destroys the first. The new one loads
    // the file again, so it does not start with the 4 typed before.
    dialog = open();
    retype(dialog.get(), "pingCountEdit", "4");
    // Escape rejects the dialog and so differs from the close box, which confirms.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->QDialog::result(), QDialog::Rejected);
    EXPECT_TRUE(m_boxes.boxes().empty());
    EXPECT_EQ(setupIni(), kStored);
}

}  // namespace
TEST_F(BatchUpgradeSettingDialogTest, FrameIsItsDialogUnitsWithNoEmptyBandAboveTheButtons) {
    auto dialog = open();
    // Dialog units depend on the font, so they are worked out from the dialog's own one and the
    // expected pixels follow it.
    const DialogUnits units(dialog->font());
    // 215 x 204 units, or the controls' own size where a font makes that larger.
    EXPECT_EQ(dialog->width(), std::max(units.x(215), dialog->sizeHint().width()));
    EXPECT_EQ(dialog->height(), std::max(units.y(204), dialog->sizeHint().height()));
    // The height the controls do not need goes into the group, not under it.
    auto* group = child<QWidget>(dialog.get(), "parameterGroup");
    auto* confirm = child<QWidget>(dialog.get(), "confirmButton");
    const int spacing = dialog->layout()->spacing();
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. A group at 10 that is
    // 100 high ends at 109; with a spacing of 6 the button starts at 116, and the difference is 7.
    EXPECT_LE(confirm->geometry().top() - group->geometry().bottom(), spacing + 1)
        << "group ends at " << group->geometry().bottom() << ", the buttons start at "
        << confirm->geometry().top();
    EXPECT_LE(confirm->geometry().bottom(), dialog->height());
    // The group's rows stay in order, each below the one before.
    int previous = group->geometry().top();
    for (const char* name :
         {"pingCountEdit", "timeoutEdit", "maxDownloadEdit", "intervalEdit", "warningLabel"}) {
        // A widget's own position is relative to its parent, so each one is mapped to the dialog
        // to be comparable with the others and with the group's top.
        const int top = child<QWidget>(dialog.get(), name)->mapTo(dialog.get(), QPoint()).y();
        EXPECT_GT(top, previous) << name;
        previous = top;
    }
}
