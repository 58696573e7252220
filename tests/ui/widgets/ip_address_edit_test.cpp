/*
 * Exercises the four-field IP address entry through real key presses, clicks and the clipboard,
 * along with the text parser IpEntryState that needs no widget. Input goes to whichever field has
 * the focus, so the tests depend on the entry's window being active and on the entry moving the
 * focus itself. Results are read back as four optional numbers, where a blank field differs from
 * 0. Numbers out of range are treated by source: typing cuts them to 255, settings text keeps the
 * low byte, and pasting refuses the whole text. A parameterized suite at the end covers typing a
 * new address over a fully selected one.
 */
#include "ui/widgets/ip_address_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/test_case_name.h"

namespace {

// QApplication::focusWidget() is null while no window is active, and type() sends its keys there.
// Hence SetUp waits for activation and only then focuses the first field.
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
        // The focus is asked for again at each key, because a dot or a third digit may have moved
        // it to the next field.
        for (QChar key : keys) QTest::keyClick(QApplication::focusWidget(), key.toLatin1());
    }

    // Blank fields come out as nullopt, which lets a test tell "nothing entered" from a 0.
    std::vector<std::optional<int>> fields() const {
        std::vector<std::optional<int>> out;
        for (int i = 0; i < 4; ++i) out.push_back(m_edit.field(i));
        return out;
    }

    IpAddressEdit m_edit;
};

using Fields = std::vector<std::optional<int>>;

TEST_F(IpAddressEditTest, DotsAndThirdDigitsMoveToTheNextField) {
    // The third digit of 192 and of 168 moves on by itself, so the dot after 168 falls into a
    // blank field and is ignored. The packed value is 192 * 16777216 + 168 * 65536 + 1 * 256 + 20
    // = 3232235796.
    type("192168.1.20");
    EXPECT_EQ(fields(), (Fields{192, 168, 1, 20}));
    EXPECT_EQ(m_edit.address(), 3232235796u);
    EXPECT_FALSE(m_edit.isIncomplete());
    EXPECT_FALSE(m_edit.isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), m_edit.fieldEdit(3));
}

// To the tab order the entry is a single stop: Tab enters at its first field and, from the second,
// goes straight to the next widget instead of through the fields left blank. Moving between fields
// is the work of dots and digits.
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
    // After 300 has moved the focus on, the first dot meets a blank field and does nothing, the
    // minus is refused and 5 stays. The next dot moves to the third field, where the last one is
    // ignored again.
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
    // The first Backspace only moves back and deletes nothing; the second takes the 0 off "10" and
    // leaves 1.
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
    // Settings text keeps the low byte of a number that is too large: 300 - 256 = 44. Typing the
    // same 300 would give 255.
    EXPECT_TRUE(m_edit.setAddressText("192.168.1.300"));
    EXPECT_EQ(fields(), (Fields{192, 168, 1, 44}));
    // The missing-value marker leaves the entry as it is.
    EXPECT_FALSE(m_edit.setAddressText("error"));
    EXPECT_EQ(fields(), (Fields{192, 168, 1, 44}));

    // 167772161 is 10 * 16777216 + 1, with the first field in the highest byte.
    m_edit.setAddress(167772161u);
    EXPECT_EQ(fields(), (Fields{10, 0, 0, 1}));
    m_edit.clear();
    EXPECT_EQ(fields(), (Fields(4, std::nullopt)));
}

TEST_F(IpAddressEditTest, WholeAddressSelectedByCtrlAClearsCopiesAndPastes) {
    ASSERT_TRUE(m_edit.setAddressText("127.1.9.34"));
    // Ctrl+A is pressed in the last field and still covers all four, as the copied text and the
    // single Backspace that blanks them show. The focus then returns to the first field, ready for
    // a new address.
    QTest::mouseClick(m_edit.fieldEdit(3), Qt::LeftButton);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "127.1.9.34");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    EXPECT_EQ(fields(), (Fields(4, std::nullopt)));
    EXPECT_EQ(QApplication::focusWidget(), m_edit.fieldEdit(0));

    // Pasting tolerates blanks around the address, although IpEntryState::fromText refuses a
    // trailing one.
    QApplication::clipboard()->setText(" 10.0.0.7 ");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(fields(), (Fields{10, 0, 0, 7}));
    // What is not an address pastes nothing.
    QApplication::clipboard()->setText("10.0.0.256");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(fields(), (Fields{10, 0, 0, 7}));
}

TEST_F(IpAddressEditTest, AnArrowAfterCtrlAEditsOneFieldAgain) {
    ASSERT_TRUE(m_edit.setAddressText("127.1.9.34"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    // End drops the selection across the fields and leaves the caret behind "127" in the first
    // one. From here the keys act on that field alone, which is why the Backspace below yields 12
    // and spares the other three.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    for (int i = 1; i < 4; ++i) EXPECT_FALSE(m_edit.fieldEdit(i)->hasSelectedText()) << i;
    type("8");
    EXPECT_EQ(fields(), (Fields{127, 1, 9, 34}));  // "1278" is refused: three digits at most
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    EXPECT_EQ(fields(), (Fields{12, 1, 9, 34}));
}

TEST(IpEntryStateText, DottedQuadsOnly) {
    struct Case {
        std::string text;
        std::optional<Fields> fields;
    };
    // Exactly four parts of 0 to 255 are accepted, and leading zeros read as decimal: 010 is 10,
    // not 8. Blanks, signs, empty parts and a wrong number of parts refuse the text as a whole.
    const Case cases[] = {
        {"127.0.0.26", Fields{127, 0, 0, 26}},
        {"0.0.0.0", Fields{0, 0, 0, 0}},
        {"010.1.2.3", Fields{10, 1, 2, 3}},
        {"127.0.0", std::nullopt},
        {"127.0.0.1.5", std::nullopt},
        {"127..0.1", std::nullopt},
        {"127.0.0.256", std::nullopt},
        {"127.0.0.1 ", std::nullopt},
        {"-1.0.0.1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<IpEntryState> state = IpEntryState::fromText(c.text);
        ASSERT_EQ(state.has_value(), c.fields.has_value()) << c.text;
        if (!state) continue;
        EXPECT_EQ(Fields(state->fields.begin(), state->fields.end()), *c.fields) << c.text;
        EXPECT_EQ(state->text(), std::to_string((*c.fields)[0].value()) + "." +
                                     std::to_string((*c.fields)[1].value()) + "." +
                                     std::to_string((*c.fields)[2].value()) + "." +
                                     std::to_string((*c.fields)[3].value()));
    }
}

}  // namespace

namespace {

struct OvertypeCase {
    std::string name;
    std::string before;  // the address the entry shows
    int field;           // where the operator clicks, then Ctrl+A selects the whole address
    QString typed;
    Fields after;
    QStringList shown;  // the fields' texts once the entry has lost the focus
};

// gtest finds this by the argument's type and prints the case name in its messages instead of the
// raw bytes of the struct.
void PrintTo(const OvertypeCase& c, std::ostream* out) {
    *out << c.name;
}

// The base fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class IpAddressEditOvertypeTest : public IpAddressEditTest,
                                  public ::testing::WithParamInterface<OvertypeCase> {};

TEST_P(IpAddressEditOvertypeTest, SelectAllAndTypingOverGivesTheTypedAddress) {
    const OvertypeCase& c = GetParam();
    ASSERT_TRUE(m_edit.setAddressText(c.before));
    QLineEdit* start = m_edit.fieldEdit(c.field);
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), start);
    QTest::keyClick(start, Qt::Key_A, Qt::ControlModifier);
    // Makes sure that Ctrl+A selected the full text of all four fields, since the typing below is
    // only an overtype if it starts from that state.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(m_edit.fieldEdit(i)->selectedText(), m_edit.fieldEdit(i)->text()) << i;
    type(c.typed);
    EXPECT_EQ(fields(), c.after);
    // Leading zeros typed are shown as the number they read as once the field is left.
    QLineEdit elsewhere;
    // Activating another window takes the focus from the entry, and that is when a field's text is
    // normalised: "010" already counts as 10 while typing but is shown as "10" only from here on.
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
        // Wherever the caret was, the typed address replaces the whole one.
        OvertypeCase{"FromTheLastField",
                     "127.1.9.34",
                     3,
                     "127.0.0.26",
                     {127, 0, 0, 26},
                     {"127", "0", "0", "26"}},
        OvertypeCase{"FromTheSecondField",
                     "127.0.0.34",
                     1,
                     "10.20.30.40",
                     {10, 20, 30, 40},
                     {"10", "20", "30", "40"}},
        OvertypeCase{"FromTheThirdFieldWithLeadingZeros",
                     "127.0.0.34",
                     2,
                     "099.7.0.1",
                     {99, 7, 0, 1},
                     {"99", "7", "0", "1"}},
        // A part typed over the whole address leaves the rest blank, not the old numbers.
        OvertypeCase{"PartOfAnAddress",
                     "127.0.0.34",
                     2,
                     "200.5",
                     {200, 5, std::nullopt, std::nullopt},
                     {"200", "5", "", ""}},
        OvertypeCase{"OverLimitIsCut",
                     "127.0.0.34",
                     0,
                     "300.0.0.1",
                     {255, 0, 0, 1},
                     {"255", "0", "0", "1"}}),
    [](const auto& info) { return TestCaseName(info.param.name); });

}  // namespace
