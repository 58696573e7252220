// Ctrl+A in an IP-address entry, with real keys through the X server: the whole address
// is selected, and an address typed over it replaces it whole.

#include <gtest/gtest.h>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/widgets/ip_address_edit.h"
#include "ui/ui_wait.h"
#include "x_session.h"

namespace {

bool Xdotool(const QStringList& args) {
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

class IpAddressSelectAllTest : public ::testing::Test {
protected:
    void SetUp() override {
        XSession* session = CurrentXSession();
        if (!session || !session->running())
            GTEST_SKIP() << (session ? session->whyNot() : std::string("no X session"));
        if (!Xdotool({"version"}))
            GTEST_SKIP() << "xdotool is not installed (scripts/install-deps.sh)";
        m_reader = std::make_unique<XPropertyReader>(session->display());
        // The layout and both entries are children of m_window, which deletes them; m_edit and
        // m_after only point at them.
        auto* layout = new QVBoxLayout(&m_window);
        m_edit = new IpAddressEdit(&m_window);
        m_after = new QLineEdit(&m_window);
        layout->addWidget(m_edit);
        layout->addWidget(m_after);
        m_window.show();
        // Real keys go to whichever window has the focus, so both the window manager's mark and
        // Qt's own view must name this window before a test types anything.
        ASSERT_TRUE(WaitUntil(
            [&] {
                return m_reader->activeWindow() == xcb_window_t(m_window.winId()) &&
                       QApplication::activeWindow() == &m_window;
            },
            10000))
            << "never active";
    }

    // A failed ASSERT here leaves only this helper, not the test that called it, so the tests wait
    // for the focus themselves before they send keys.
    void click(QWidget* widget) {
        const QPoint at = widget->mapTo(&m_window, widget->rect().center());
        ASSERT_TRUE(Xdotool({"mousemove", "--window", QString::number(m_window.winId()),
                             QString::number(at.x()), QString::number(at.y()), "click", "1"}));
    }
    // Real keys, then a key the line edit below takes: once it has it, every key before it
    // has been handled.
    void keys(const QStringList& args) {
        ASSERT_TRUE(Xdotool(QStringList{"key", "--delay", "5"} + args));
        // Cleared on each call so that a "z" left by an earlier one cannot end the wait below at
        // once.
        m_after->clear();
        click(m_after);
        ASSERT_TRUE(Xdotool({"type", "z"}));
        ASSERT_TRUE(WaitUntil([&] { return m_after->text() == "z"; })) << "keys not delivered";
    }
    // A blank field comes out as nullopt, which keeps it distinct from a field holding 0.
    std::vector<std::optional<int>> fields() const {
        std::vector<std::optional<int>> out;
        for (int i = 0; i < 4; ++i) out.push_back(m_edit->field(i));
        return out;
    }

    std::unique_ptr<XPropertyReader> m_reader;
    QWidget m_window;
    IpAddressEdit* m_edit = nullptr;
    QLineEdit* m_after = nullptr;
};

using Fields = std::vector<std::optional<int>>;

TEST_F(IpAddressSelectAllTest, CtrlAInTheLastFieldThenTypingGivesTheTypedAddress) {
    ASSERT_TRUE(m_edit->setAddressText("127.1.9.34"));
    click(m_edit->fieldEdit(3));
    ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() == m_edit->fieldEdit(3); }));
    ASSERT_TRUE(Xdotool({"key", "ctrl+a"}));
    // Each field is a line edit with its own selection, so all four are compared. An empty field
    // would match trivially, but the address set above fills every one.
    ASSERT_TRUE(WaitUntil([&] {
        for (int i = 0; i < 4; ++i) {
            if (m_edit->fieldEdit(i)->selectedText() != m_edit->fieldEdit(i)->text()) return false;
        }
        return true;
    })) << "the whole address was not selected";
    keys({"1", "2", "7", "period", "0", "period", "0", "period", "2", "6"});
    EXPECT_EQ(fields(), (Fields{127, 0, 0, 26}));
}

TEST_F(IpAddressSelectAllTest, CtrlAThenBackspaceBlanksTheAddress) {
    ASSERT_TRUE(m_edit->setAddressText("10.20.30.40"));
    click(m_edit->fieldEdit(2));
    ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() == m_edit->fieldEdit(2); }));
    // Starts from the third field: a selection of that field alone would leave 10, 20 and 40
    // behind.
    keys({"ctrl+a", "BackSpace"});
    // The parentheses matter: they make four blank fields, whereas braces would make a list of
    // two, 4 and a blank.
    EXPECT_EQ(fields(), (Fields(4, std::nullopt)));
}

}  // namespace
