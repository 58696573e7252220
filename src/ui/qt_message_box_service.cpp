#include "ui/platform/qt_message_box_service.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

#include <atomic>

#include "ui/widgets/empty_caption.h"
#include "ui/platform/ui_handoff.h"

namespace {
MessageAnswer ShowOnUiThread(const std::string& text, const std::optional<std::string>& caption,
                             MessageButtons buttons) {
    QMessageBox box(QApplication::activeModalWidget());
    box.setText(QString::fromStdString(text));
    box.setWindowTitle(
        QString::fromStdString(caption ? *caption : QtMessageBoxService::DefaultCaption()));
    if (box.windowTitle().isEmpty()) KeepEmptyCaption(&box);
    switch (buttons) {
        case MessageButtons::Ok:
            box.setIcon(QMessageBox::NoIcon);
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case MessageButtons::YesNo:
            box.setIcon(QMessageBox::Question);
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::Yes);
            break;
        case MessageButtons::OkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            box.setDefaultButton(QMessageBox::Ok);
            break;
    }
    switch (box.exec()) {
        case QMessageBox::Yes:
            return MessageAnswer::Yes;
        case QMessageBox::No:
            return MessageAnswer::No;
        case QMessageBox::Cancel:
            return MessageAnswer::Cancel;
        case QMessageBox::Ok:
            return MessageAnswer::Ok;
        default:
            // Closed without a button: what Escape or the close box means for these buttons.
            return DeclinedAnswer(buttons);
    }
}
}  // namespace

QtMessageBoxService::QtMessageBoxService()
    : m_handoff(std::make_shared<UiHandoff>(QCoreApplication::instance())) {}

QtMessageBoxService::QtMessageBoxService(std::shared_ptr<UiHandoff> handoff)
    : m_handoff(std::move(handoff)) {}

std::string QtMessageBoxService::DefaultCaption() {
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString();
}

MessageAnswer QtMessageBoxService::show(const std::string& text,
                                        const std::optional<std::string>& caption,
                                        MessageButtons buttons) {
    if (m_handoff->onUiThread()) return ShowOnUiThread(text, caption, buttons);
    // Atomic: a stopping run leaves while its box may still be open.
    auto answer = std::make_shared<std::atomic<MessageAnswer>>(DeclinedAnswer(buttons));
    m_handoff->run(
        [text, caption, buttons, answer] { *answer = ShowOnUiThread(text, caption, buttons); });
    return answer->load();
}

HandedOffMessageBoxService::HandedOffMessageBoxService(std::shared_ptr<MessageBoxService> inner,
                                                       std::shared_ptr<UiHandoff> handoff)
    : m_inner(std::move(inner)), m_handoff(std::move(handoff)) {}

MessageAnswer HandedOffMessageBoxService::show(const std::string& text,
                                               const std::optional<std::string>& caption,
                                               MessageButtons buttons) {
    auto answer = std::make_shared<std::atomic<MessageAnswer>>(DeclinedAnswer(buttons));
    auto inner = m_inner;
    m_handoff->run(
        [text, caption, buttons, answer, inner] { *answer = inner->show(text, caption, buttons); });
    return answer->load();
}
