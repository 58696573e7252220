#include "ui/widgets/ip_address_edit.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/test_case_name.h"

namespace {

class IpAddressEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_edit.show();
        m_edit.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_edit));
        m_edit.fieldEdit(0)->setFocus();
    }

    // Types into whichever field has the focus, key by key, as a person would.
    static void type(const QString& keys) {
        for (QChar key : keys) QTest::keyClick(QApplication::focusWidget(), key.toLatin1());
    }

    std::vector<std::optional<int>> fields() const {
        std::vector<std::optional<int>> out;
        for (int i = 0; i < 4; ++i) out.push_back(m_edit.field(i));
        return out;
    }

    IpAddressEdit m_edit;
};

using Fields = std::vector<std::optional<int>>;

TEST_F(IpAddressEditTest, DotsAndThirdDigitsMoveToTheNextField) {
    type("192168.1.20");
    EXPECT_EQ(fields(), (Fields{192, 168, 1, 20}));
    EXPECT_EQ(m_edit.address(), 3232235796u);
    EXPECT_FALSE(m_edit.isIncomplete());
    EXPECT_FALSE(m_edit.isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), m_edit.fieldEdit(3));
}

TEST_F(IpAddressEditTest, TabLeavesTheEntry) {
    QWidget window;
    auto* before = new QLineEdit(&window);
    auto* edit = new IpAddressEdit(&window);
    auto* after = new QLineEdit(&window);
    QWidget::setTabOrder(before, edit);
    QWidget::setTabOrder(edit, after);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), edit->fieldEdit(0));
    type("10.1");
    EXPECT_EQ(QApplication::focusWidget(), edit->fieldEdit(1));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), after);
}

TEST_F(IpAddressEditTest, OnlyDigitsUpTo255) {
    type("3a0x0.-5..");
    // "300" is taken as 255 and moves on; letters and signs are refused.
    EXPECT_EQ(fields(), (Fields{255, 5, std::nullopt, std::nullopt}));
    EXPECT_EQ(m_edit.fieldEdit(0)->text(), "255");
}

TEST_F(IpAddressEditTest, DotInABlankFieldIsIgnored) {
    type(".7");
    EXPECT_EQ(fields(), (Fields{7, std::nullopt, std::nullopt, std::nullopt}));
}

TEST_F(IpAddressEditTest, BackspaceInABlankFieldGoesBack) {
    type("10.");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    EXPECT_EQ(QApplication::focusWidget(), m_edit.fieldEdit(0));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    EXPECT_EQ(m_edit.field(0), 1);
}

TEST_F(IpAddressEditTest, EmptyAndIncompleteRules) {
    EXPECT_TRUE(m_edit.isEmpty());
    EXPECT_TRUE(m_edit.isIncomplete());
    EXPECT_EQ(m_edit.filledFieldCount(), 0);

    m_edit.setOctets({0, 0, 0, 0});
    EXPECT_TRUE(m_edit.isEmpty());  // 0.0.0.0 holds no address either
    EXPECT_FALSE(m_edit.isIncomplete());

    m_edit.clear();
    m_edit.setField(0, 192);
    m_edit.setField(1, 168);
    m_edit.setField(2, 1);
    EXPECT_FALSE(m_edit.isEmpty());
    EXPECT_TRUE(m_edit.isIncomplete());
    EXPECT_EQ(m_edit.filledFieldCount(), 3);
    EXPECT_EQ(m_edit.address(), 3232235776u);  // a blank field packs as 0

    m_edit.clear();
    m_edit.setField(3, 5);
    EXPECT_FALSE(m_edit.isEmpty());
    EXPECT_TRUE(m_edit.isIncomplete());
}

TEST_F(IpAddressEditTest, FilledFromSettingsText) {
    EXPECT_TRUE(m_edit.setAddressText("192.168.1.300"));
    EXPECT_EQ(fields(), (Fields{192, 168, 1, 44}));
    // The missing-value marker leaves the entry as it is.
    EXPECT_FALSE(m_edit.setAddressText("error"));
    EXPECT_EQ(fields(), (Fields{192, 168, 1, 44}));

    m_edit.setAddress(167772161u);
    EXPECT_EQ(fields(), (Fields{10, 0, 0, 1}));
    m_edit.clear();
    EXPECT_EQ(fields(), (Fields(4, std::nullopt)));
}

}  // namespace

namespace {

struct OvertypeCase {
    std::string name;
    std::string before;  // the address the entry shows
    int field;           // where the operator clicks, then Ctrl+A selects that field
    QString typed;
    Fields after;
    QStringList shown;  // the fields' texts once the entry has lost the focus
};

void PrintTo(const OvertypeCase& c, std::ostream* out) {
    *out << c.name;
}

class IpAddressEditOvertypeTest : public IpAddressEditTest,
                                  public ::testing::WithParamInterface<OvertypeCase> {};

TEST_P(IpAddressEditOvertypeTest, SelectAllAndTypingOverGivesTheTypedAddress) {
    const OvertypeCase& c = GetParam();
    ASSERT_TRUE(m_edit.setAddressText(c.before));
    QLineEdit* start = m_edit.fieldEdit(c.field);
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), start);
    QTest::keyClick(start, Qt::Key_A, Qt::ControlModifier);
    ASSERT_EQ(start->selectedText(), start->text());
    type(c.typed);
    EXPECT_EQ(fields(), c.after);
    // Leading zeros typed are shown as the number they read as once the field is left.
    QLineEdit elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    QStringList shown;
    for (int i = 0; i < 4; ++i) shown << m_edit.fieldEdit(i)->text();
    EXPECT_EQ(shown, c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IpAddressEditOvertypeTest,
    ::testing::Values(
        OvertypeCase{"ThreeDigitsThenDot",
                     "127.0.0.34",
                     0,
                     "127.0.0.26",
                     {127, 0, 0, 26},
                     {"127", "0", "0", "26"}},
        OvertypeCase{"ThreeDigitsInSeveralFields",
                     "10.1.1.1",
                     0,
                     "192.168.1.2",
                     {192, 168, 1, 2},
                     {"192", "168", "1", "2"}},
        OvertypeCase{"EveryFieldFull",
                     "1.2.3.4",
                     0,
                     "255.255.255.255",
                     {255, 255, 255, 255},
                     {"255", "255", "255", "255"}},
        OvertypeCase{"LeadingZeros",
                     "127.0.0.34",
                     0,
                     "010.001.020.003",
                     {10, 1, 20, 3},
                     {"10", "1", "20", "3"}},
        OvertypeCase{"LeadingZerosWithoutDots",
                     "127.0.0.34",
                     0,
                     "010001020003",
                     {10, 1, 20, 3},
                     {"10", "1", "20", "3"}},
        OvertypeCase{
            "ShortNumbers", "127.0.0.34", 0, "1.2.3.4", {1, 2, 3, 4}, {"1", "2", "3", "4"}},
        OvertypeCase{
            "SecondField", "127.0.0.34", 1, "200.5", {127, 200, 5, 34}, {"127", "200", "5", "34"}},
        OvertypeCase{
            "ThirdField", "127.0.0.34", 2, "099.7", {127, 0, 99, 7}, {"127", "0", "99", "7"}},
        OvertypeCase{"LastFieldWithLeadingZero",
                     "127.0.0.34",
                     3,
                     "026",
                     {127, 0, 0, 26},
                     {"127", "0", "0", "26"}},
        OvertypeCase{"OverLimitIsCut",
                     "127.0.0.34",
                     0,
                     "300.0.0.1",
                     {255, 0, 0, 1},
                     {"255", "0", "0", "1"}}),
    [](const auto& info) { return TestCaseName(info.param.name); });

}  // namespace
