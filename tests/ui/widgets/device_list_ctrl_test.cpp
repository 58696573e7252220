/*
 * Drives a three-column device list with synthetic mouse, keyboard and focus events and checks
 * what its owner sees: fixed column widths, heading and row signals, the selection mark and the
 * row order. The mouse helpers aim at dividers or heading centres computed from the header's
 * current geometry, so the list has to be on screen before a gesture is sent. A control test plays
 * the same divider gestures on a plain QTableWidget, which does resize. The other tests start from
 * the fixture's two rows and read results back through the list's own accessors and signal spies.
 */
#include "ui/widgets/device_list_ctrl.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The position is in the target's own coordinates and the global one is derived from it. buttons
// is what is held down after the event, button what caused it: a move therefore passes NoButton as
// the cause, and a release passes NoButton as the state.
void sendMouse(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons,
               Qt::MouseButton button = Qt::LeftButton) {
    QMouseEvent event(type, QPointF(pos), QPointF(target->mapToGlobal(pos)), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A press on the heading bar at x, a move by dx in steps, a release.
void dragHeading(QHeaderView* heading, int x, int dx) {
    // A QHeaderView is a scroll area and takes its mouse input through its viewport, so the events
    // go there and not to the header itself.
    QWidget* port = heading->viewport();
    const int y = heading->height() / 2;
    sendMouse(port, QEvent::MouseButtonPress, {x, y}, Qt::LeftButton);
    // Small steps imitate a hand, as a header follows the moves between press and release. With dx
    // = 60 the pointer goes 6 pixels at a time; multiplying before dividing makes the tenth step
    // land exactly on x + dx.
    for (int step = 1; step <= 10; ++step)
        sendMouse(port, QEvent::MouseMove, {x + dx * step / 10, y}, Qt::LeftButton, Qt::NoButton);
    sendMouse(port, QEvent::MouseButtonRelease, {x + dx, y}, Qt::NoButton);
}

// Sends the sequence Qt delivers for a real double click: press, release, double click in place of
// the second press, release.
void doubleClickHeading(QHeaderView* heading, int x) {
    QWidget* port = heading->viewport();
    const int y = heading->height() / 2;
    sendMouse(port, QEvent::MouseButtonPress, {x, y}, Qt::LeftButton);
    sendMouse(port, QEvent::MouseButtonRelease, {x, y}, Qt::NoButton);
    sendMouse(port, QEvent::MouseButtonDblClick, {x, y}, Qt::LeftButton);
    sendMouse(port, QEvent::MouseButtonRelease, {x, y}, Qt::NoButton);
}

// The divider at the right edge of a column, a pixel inside it.
int dividerX(QHeaderView* heading, int column) {
    // With the fixture's widths of 80 and 130, the divider of column 0 is at 79 and that of column
    // 1 at 80 + 130 - 1 = 209.
    return heading->sectionViewportPosition(column) + heading->sectionSize(column) - 1;
}

// The middle of a heading lies away from the resize handles, so a press there counts as a click or
// a move. For column 1 this is 80 + 65 = 145.
int centreX(QHeaderView* heading, int column) {
    return heading->sectionViewportPosition(column) + heading->sectionSize(column) / 2;
}

// The columns take 80 + 130 + 160 = 370 of 700 pixels, which leaves the dividers visible with room
// to drag them either way. A fatal failure while waiting for the window keeps the test body from
// running, where the geometry would mean nothing.
class DeviceListCtrlTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_list.resize(700, 300);
        m_list.addColumn("No.", 80, Qt::AlignCenter);
        m_list.addColumn("Device Model", 130);
        m_list.addColumn("IP Address", 160, Qt::AlignCenter);
        m_list.appendRow({"1", "AP-100", "127.7.0.2"});
        m_list.appendRow({"2", "AP-200", "127.7.0.3"});
        m_list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_list));
    }

    // Indexed by column number and not by place on screen, so the result stays comparable after
    // columns have been moved.
    std::vector<int> widths() const {
        std::vector<int> out;
        for (int c = 0; c < m_list.columnCount(); ++c) out.push_back(m_list.columnWidth(c));
        return out;
    }

    DeviceListCtrl m_list;
};

// Shows that the gestures below do resize an ordinary list, so that the checks on
// DeviceListCtrl can fail.
TEST(DeviceListCtrlGesture, ResizesAnOrdinaryTable) {
    QTableWidget plain(2, 3);
    plain.resize(700, 300);
    plain.horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    for (int c = 0; c < 3; ++c) plain.setColumnWidth(c, 150);
    plain.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    QHeaderView* heading = plain.horizontalHeader();

    dragHeading(heading, dividerX(heading, 0), 60);
    EXPECT_GT(plain.columnWidth(0), 150);

    // A plain table fits the column to its contents here. The fitted width depends on font and
    // style, so the test only asks that it is no longer 150; column 1 is used because column 0 has
    // already been dragged.
    doubleClickHeading(heading, dividerX(heading, 1));
    EXPECT_NE(plain.columnWidth(1), 150);
}

TEST_F(DeviceListCtrlTest, DraggingADividerKeepsEveryWidth) {
    const auto before = widths();
    EXPECT_EQ(before, (std::vector<int>{80, 130, 160}));
    // The two drags differ in length, so they cannot cancel out: a column that did follow them
    // would end 20 pixels wider. The divider is located anew before each drag.
    for (int column = 0; column < 3; ++column) {
        dragHeading(m_list.header(), dividerX(m_list.header(), column), 60);
        dragHeading(m_list.header(), dividerX(m_list.header(), column), -40);
    }
    EXPECT_EQ(widths(), before);
}

TEST_F(DeviceListCtrlTest, DoubleClickingADividerKeepsEveryWidth) {
    const auto before = widths();
    for (int column = 0; column < 3; ++column)
        doubleClickHeading(m_list.header(), dividerX(m_list.header(), column));
    EXPECT_EQ(widths(), before);
}

// One click has to show up both in Qt's own header signal and in the list's headingClicked, with
// the column as its argument. The first row still reading "1" shows that the rows were not sorted.
TEST_F(DeviceListCtrlTest, HeadingClicksReachTheOwnerAndDoNotSort) {
    QSignalSpy viaHeader(m_list.header(), &QHeaderView::sectionClicked);
    QSignalSpy viaList(&m_list, &DeviceListCtrl::headingClicked);
    QTest::mouseClick(m_list.header()->viewport(), Qt::LeftButton, {},
                      {centreX(m_list.header(), 1), m_list.header()->height() / 2});
    QTest::mouseClick(m_list.header()->viewport(), Qt::LeftButton, {},
                      {centreX(m_list.header(), 2), m_list.header()->height() / 2});
    ASSERT_EQ(viaList.count(), 2);
    EXPECT_EQ(viaList.at(0).at(0).toInt(), 1);
    EXPECT_EQ(viaList.at(1).at(0).toInt(), 2);
    EXPECT_EQ(viaHeader.count(), 2);
    EXPECT_FALSE(m_list.isSortingEnabled());
    EXPECT_EQ(m_list.cellText(0, 0), "1");
    EXPECT_EQ(m_list.selectionMark(), -1);  // a heading click selects nothing
}

TEST_F(DeviceListCtrlTest, MovableColumnsReorderButKeepWidths) {
    // Without the option a heading drag moves nothing.
    dragHeading(m_list.header(), centreX(m_list.header(), 0), 200);
    EXPECT_EQ(m_list.header()->visualIndex(0), 0);

    m_list.setColumnsMovable(true);
    EXPECT_TRUE(m_list.columnsMovable());
    // The drag runs from 40, the middle of the first column, to 240, inside the third. Where
    // exactly the column lands is left to Qt, so only its leaving place 0 is checked.
    dragHeading(m_list.header(), centreX(m_list.header(), 0), 200);
    EXPECT_NE(m_list.header()->visualIndex(0), 0);
    EXPECT_EQ(widths(), (std::vector<int>{80, 130, 160}));
    // Cells are still read by their own column.
    EXPECT_EQ(m_list.cellText(1, 2), "127.7.0.3");

    // Being movable must not make the columns resizable. dividerX asks the header for the column's
    // present position, so it still hits the divider after the reorder.
    dragHeading(m_list.header(), dividerX(m_list.header(), 1), 50);
    EXPECT_EQ(widths(), (std::vector<int>{80, 130, 160}));
}

// Signals carry -1 for a click below the last row, yet the mark keeps its former row, so an owner
// cannot take one for the other. A right click on a row moves the mark just as a left click does.
TEST_F(DeviceListCtrlTest, RowClicksReportTheRowAndSetTheMark) {
    QSignalSpy clicks(&m_list, &DeviceListCtrl::rowClicked);
    QSignalSpy rightClicks(&m_list, &DeviceListCtrl::rowRightClicked);
    QSignalSpy doubleClicks(&m_list, &DeviceListCtrl::rowDoubleClicked);
    const QRect second = m_list.visualRect(m_list.model()->index(1, 1));
    QTest::mouseClick(m_list.viewport(), Qt::LeftButton, {}, second.center());
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks.at(0).at(0).toInt(), 1);
    EXPECT_EQ(m_list.selectionMark(), 1);
    EXPECT_TRUE(m_list.isRowSelected(1));

    // Empty space: row -1, the mark stays.
    const QPoint empty(10, m_list.viewport()->height() - 5);
    QTest::mouseClick(m_list.viewport(), Qt::LeftButton, {}, empty);
    EXPECT_EQ(clicks.at(1).at(0).toInt(), -1);
    EXPECT_EQ(m_list.selectionMark(), 1);

    QTest::mouseClick(m_list.viewport(), Qt::RightButton, {}, empty);
    ASSERT_EQ(rightClicks.count(), 1);
    EXPECT_EQ(rightClicks.at(0).at(0).toInt(), -1);
    const QRect first = m_list.visualRect(m_list.model()->index(0, 2));
    QTest::mouseClick(m_list.viewport(), Qt::RightButton, {}, first.center());
    EXPECT_EQ(rightClicks.at(1).at(0).toInt(), 0);
    EXPECT_EQ(m_list.selectionMark(), 0);

    QTest::mouseDClick(m_list.viewport(), Qt::LeftButton, {}, empty);
    ASSERT_EQ(doubleClicks.count(), 1);
    EXPECT_EQ(doubleClicks.at(0).at(0).toInt(), -1);
}

// The comparator receives the values set by setRowValue, not row numbers, and uses them as indexes
// into keys. AP-050 (value 2) comes first, then AP-100 (0), then AP-200 (1). The marked and
// selected AP-200 thus goes from row 1 to row 2 and has to take both states along.
TEST_F(DeviceListCtrlTest, SortMovesRowsStatesAndMark) {
    m_list.appendRow({"3", "AP-050", "127.7.0.4"});
    for (int row = 0; row < 3; ++row) m_list.setRowValue(row, row);
    const QStringList keys{"AP-100", "AP-200", "AP-050"};
    m_list.setSelectionMark(1);
    m_list.setRowSelected(1, true);
    m_list.sortRows([&keys](qintptr a, qintptr b) { return keys[a].compare(keys[b]); });
    EXPECT_EQ(m_list.cellText(0, 0), "3");
    EXPECT_EQ(m_list.cellText(1, 0), "1");
    EXPECT_EQ(m_list.cellText(2, 0), "2");
    EXPECT_EQ(m_list.cellText(2, 2), "127.7.0.3");
    EXPECT_EQ(m_list.selectionMark(), 2);
    EXPECT_TRUE(m_list.isRowSelected(2));
    EXPECT_FALSE(m_list.isRowSelected(1));
    // Cell alignment stays the column's.
    EXPECT_EQ(m_list.item(0, 0)->textAlignment(), int(Qt::AlignCenter));

    m_list.clearRows();
    EXPECT_EQ(m_list.rowCount(), 0);
    EXPECT_EQ(m_list.selectionMark(), -1);
}

TEST_F(DeviceListCtrlTest, FocusLossIsReported) {
    QWidget other;
    other.setFocusPolicy(Qt::StrongFocus);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    m_list.activateWindow();
    m_list.setFocus();
    // The spy is created after the list was activated and focused, so focus changes caused by that
    // preparation are not counted.
    QSignalSpy lost(&m_list, &DeviceListCtrl::focusLost);
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(&m_list, &out);
    EXPECT_EQ(lost.count(), 1);
    // A popup such as a context menu takes the focus only for a while; such a loss is not reported
    // and the count stays at 1.
    QFocusEvent popup(QEvent::FocusOut, Qt::PopupFocusReason);
    QApplication::sendEvent(&m_list, &popup);
    EXPECT_EQ(lost.count(), 1);
}

// Mark and focused row are both put on row 0 first, since the Down key moves on from the current
// row. Afterwards row 1 must be marked and selected as well.
TEST_F(DeviceListCtrlTest, KeyboardMovesTheMark) {
    m_list.setFocus();
    m_list.setSelectionMark(0);
    m_list.setRowFocused(0, true);
    QTest::keyClick(&m_list, Qt::Key_Down);
    EXPECT_EQ(m_list.selectionMark(), 1);
    EXPECT_TRUE(m_list.isRowSelected(1));
}

}  // namespace
