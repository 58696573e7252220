#include "ui/widgets/question_box.h"

#include <QAbstractButton>
#include <QMessageBox>

#include "ui/widgets/empty_caption.h"
#include "ui/platform/qt_message_box_service.h"

void QtQuestionBox::ask(QWidget* parent, const std::string& text,
                        const std::optional<std::string>& caption,
                        std::function<void(MessageAnswer)> answered) {
    // Owned by parent, so it goes with it; deleted once answered.
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("questionBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setText(QString::fromStdString(text));
    box->setWindowTitle(
        QString::fromStdString(caption ? *caption : QtMessageBoxService::DefaultCaption()));
    if (box->windowTitle().isEmpty()) KeepEmptyCaption(box);
    box->setIcon(QMessageBox::Question);
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::Yes);
    box->setEscapeButton(QMessageBox::No);
    box->setWindowModality(Qt::ApplicationModal);
    QObject::connect(box, &QMessageBox::finished, box, [box, answered = std::move(answered)] {
        const bool yes = box->standardButton(box->clickedButton()) == QMessageBox::Yes;
        answered(yes ? MessageAnswer::Yes : MessageAnswer::No);
    });
    box->show();
}
