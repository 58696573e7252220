#include "ui/main_window/arrival_batch.h"

#include <gtest/gtest.h>

namespace {

class ArrivalBatchTest : public ::testing::Test {
protected:
    std::int64_t m_now = 1000;
    ArrivalBatch m_batch{[this] { return m_now; }};
};

TEST_F(ArrivalBatchTest, TheFirstArrivalAfterAQuietPeriodIsDueAtOnce) {
    EXPECT_FALSE(m_batch.due()) << "nothing waits";
    m_batch.addRow({"1", "AP"});
    EXPECT_TRUE(m_batch.due());
    EXPECT_EQ(m_batch.msUntilDue(), 0);
}

TEST_F(ArrivalBatchTest, ArrivalsWithinAPeriodWaitForItsEnd) {
    m_batch.addRow({"1"});
    m_batch.take();
    m_now += 10;
    m_batch.addRow({"2"});
    m_batch.addPaneLine("line", false);
    EXPECT_FALSE(m_batch.due());
    EXPECT_EQ(m_batch.msUntilDue(), ArrivalBatch::kPeriodMs - 10);
    m_now += ArrivalBatch::kPeriodMs - 10;
    EXPECT_TRUE(m_batch.due());
}

TEST_F(ArrivalBatchTest, TakeHandsOverEverythingInOrder) {
    m_batch.addRow({"1", "a"});
    m_batch.addDiscovered("127.9.0.2");
    m_batch.addPaneLine("send", false);
    m_batch.addRow({"2", "b"});
    m_batch.addPaneLine("reply one", true);
    m_batch.addPaneLine("reply two", true);
    m_batch.addPaneLine("send again", false);
    EXPECT_EQ(m_batch.pendingRows(), 2);

    const ArrivalBatch::Taken taken = m_batch.take();
    ASSERT_EQ(taken.rows.size(), 2u);
    EXPECT_EQ(taken.rows[1], QStringList({"2", "b"}));
    EXPECT_EQ(taken.discovered, QStringList{"127.9.0.2"});
    EXPECT_EQ(taken.paneLines, QStringList({"send", "reply one", "reply two", "send again"}));
    EXPECT_EQ(taken.selectPaneLine, 2) << "the last line that asked to be selected";
    EXPECT_TRUE(m_batch.empty());
    EXPECT_EQ(m_batch.pendingRows(), 0);
    EXPECT_EQ(m_batch.take().selectPaneLine, -1);
}

TEST_F(ArrivalBatchTest, DiscardDropsWhatWaits) {
    m_batch.addRow({"1"});
    m_batch.addPaneLine("line", true);
    m_batch.discard();
    EXPECT_TRUE(m_batch.empty());
    EXPECT_FALSE(m_batch.due());
    EXPECT_TRUE(m_batch.take().empty());
}

}  // namespace
