#include "ui/platform/qt_message_box_service.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "support/recording_message_box.h"
#include "ui/platform/ui_handoff.h"
#include "ui/ui_wait.h"

namespace {

using namespace std::chrono_literals;

QMessageBox* OpenBox() {
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

struct BoxCase {
    const char* name;
    MessageButtons buttons;
    QMessageBox::StandardButtons expectedButtons;
    QMessageBox::Icon expectedIcon;
    QMessageBox::StandardButton press;
    MessageAnswer expectedAnswer;
};

class QtMessageBoxFromWorker : public ::testing::TestWithParam<BoxCase> {};

// The box runs its own event loop inside the step, so the test acts from a timer.
struct SeenBox {
    QString text;
    QString title;
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool workerWasWaiting = false;
};

TEST_P(QtMessageBoxFromWorker, ShowsOnUiThreadWhileWorkerWaits) {
    const BoxCase& c = GetParam();
    QtMessageBoxService service;
    std::future<MessageAnswer> answer;
    std::optional<SeenBox> seen;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QMessageBox* box = OpenBox();
        if (!box || seen) return;
        seen = SeenBox{box->text(), box->windowTitle(), box->standardButtons(), box->icon(),
                       answer.wait_for(50ms) != std::future_status::ready};
        box->button(c.press)->click();
    });
    poll.start();
    answer = std::async(std::launch::async, [&] {
        return service.show("Creating Socket failed.", std::nullopt, c.buttons);
    });
    ASSERT_TRUE(WaitUntil([&] { return answer.wait_for(0ms) == std::future_status::ready; }));
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->text, "Creating Socket failed.");
    // No caption of its own: the program file's base name.
    EXPECT_EQ(seen->title.toStdString(), QtMessageBoxService::DefaultCaption());
    EXPECT_EQ(seen->buttons, c.expectedButtons);
    EXPECT_EQ(seen->icon, c.expectedIcon);
    EXPECT_TRUE(seen->workerWasWaiting);
    EXPECT_EQ(answer.get(), c.expectedAnswer);
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, QtMessageBoxFromWorker,
    ::testing::Values(BoxCase{"Ok", MessageButtons::Ok, QMessageBox::Ok, QMessageBox::NoIcon,
                              QMessageBox::Ok, MessageAnswer::Ok},
                      BoxCase{"YesNoAnsweredNo", MessageButtons::YesNo,
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Question,
                              QMessageBox::No, MessageAnswer::No},
                      BoxCase{"YesNoAnsweredYes", MessageButtons::YesNo,
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Question,
                              QMessageBox::Yes, MessageAnswer::Yes},
                      BoxCase{"OkCancelAnsweredCancel", MessageButtons::OkCancel,
                              QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoIcon,
                              QMessageBox::Cancel, MessageAnswer::Cancel}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

TEST(QtMessageBoxService, CaptionGivenIsUsedAsIs) {
    QtMessageBoxService service;
    std::string title;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QMessageBox* box = OpenBox()) {
            title = box->windowTitle().toStdString();
            box->button(QMessageBox::Ok)->click();
        }
    });
    poll.start(10);
    service.show("IP Address is NULL", std::string(" "), MessageButtons::Ok);
    EXPECT_EQ(title, " ");
}

TEST(QtMessageBoxService, DefaultCaptionIsTheProgramBaseName) {
    EXPECT_EQ(QtMessageBoxService::DefaultCaption(), "ui_qt_message_box_service_test");
}

TEST(HandedOffMessageBoxService, AsksTheInnerServiceOnTheUiThread) {
    QObject receiver;
    auto handoff = std::make_shared<UiHandoff>(&receiver);
    auto fake = std::make_shared<RecordingMessageBox>();
    fake->queueAnswer(MessageAnswer::No);
    HandedOffMessageBoxService service(fake, handoff);
    auto answer = std::async(std::launch::async, [&] {
        return service.show("Are you sure?", std::string("Korvadesk"), MessageButtons::YesNo);
    });
    ASSERT_TRUE(WaitUntil([&] { return answer.wait_for(0ms) == std::future_status::ready; }));
    EXPECT_EQ(answer.get(), MessageAnswer::No);
    ASSERT_EQ(fake->boxes().size(), 1u);
    EXPECT_EQ(fake->boxes()[0].thread, std::this_thread::get_id());
    EXPECT_EQ(fake->boxes()[0].caption, std::optional<std::string>("Korvadesk"));
    handoff->abandon();
}

TEST(HandedOffMessageBoxService, AbandonedRunGetsTheDeclinedAnswerWithoutABox) {
    QObject receiver;
    auto handoff = std::make_shared<UiHandoff>(&receiver);
    auto fake = std::make_shared<RecordingMessageBox>(MessageAnswer::Yes);
    HandedOffMessageBoxService service(fake, handoff);
    handoff->abandon();
    MessageAnswer yesNo = MessageAnswer::Yes;
    MessageAnswer okCancel = MessageAnswer::Ok;
    std::thread([&] {
        yesNo = service.show("q", std::nullopt, MessageButtons::YesNo);
        okCancel = service.show("q", std::nullopt, MessageButtons::OkCancel);
    }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(yesNo, MessageAnswer::No);
    EXPECT_EQ(okCancel, MessageAnswer::Cancel);
    EXPECT_TRUE(fake->boxes().empty());
}

}  // namespace
