#include "ui/widgets/ip_address_edit.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

#include <algorithm>

namespace {

constexpr int kDigitsPerField = 3;

}  // namespace

IpAddressEdit::IpAddressEdit(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 1, 2, 1);
    layout->setSpacing(0);
    auto* validator =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this);
    const int fieldWidth = fontMetrics().horizontalAdvance(QStringLiteral("8888"));
    for (int i = 0; i < kFieldCount; ++i) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("field%1").arg(i));
        edit->setFrame(false);
        edit->setAlignment(Qt::AlignCenter);
        edit->setMaxLength(kDigitsPerField);
        edit->setValidator(validator);
        edit->setFixedWidth(fieldWidth);
        // Tab enters at the first field and leaves the entry from any field.
        if (i > 0) edit->setFocusPolicy(Qt::ClickFocus);
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textEdited, this, [this, i] { fieldEdited(i); });
        connect(edit, &QLineEdit::textChanged, this, &IpAddressEdit::addressChanged);
        connect(edit, &QLineEdit::editingFinished, this, [edit] {
            // "007" reads as 7; show it so.
            if (!edit->text().isEmpty()) edit->setText(QString::number(edit->text().toInt()));
        });
        m_fields[i] = edit;
        layout->addWidget(edit);
        if (i + 1 < kFieldCount) {
            auto* dot = new QLabel(QStringLiteral("."), this);
            dot->setAlignment(Qt::AlignCenter);
            layout->addWidget(dot);
        }
    }
    setFocusProxy(m_fields[0]);
}

QLineEdit* IpAddressEdit::fieldEdit(int index) const {
    return (index >= 0 && index < kFieldCount) ? m_fields[index] : nullptr;
}

std::optional<int> IpAddressEdit::field(int index) const {
    const QLineEdit* edit = fieldEdit(index);
    if (!edit || edit->text().isEmpty()) return std::nullopt;
    return std::min(edit->text().toInt(), kMaxFieldValue);
}

void IpAddressEdit::setField(int index, std::optional<int> value) {
    QLineEdit* edit = fieldEdit(index);
    if (!edit) return;
    edit->setText(value ? QString::number(std::clamp(*value, 0, kMaxFieldValue)) : QString());
}

IpEntryState IpAddressEdit::state() const {
    IpEntryState out;
    for (int i = 0; i < kFieldCount; ++i) out.fields[i] = field(i);
    return out;
}

void IpAddressEdit::setState(const IpEntryState& state) {
    for (int i = 0; i < kFieldCount; ++i) setField(i, state.fields[i]);
}

void IpAddressEdit::setAddress(std::uint32_t hostNumber) {
    setOctets({std::uint8_t(hostNumber >> 24), std::uint8_t(hostNumber >> 16),
               std::uint8_t(hostNumber >> 8), std::uint8_t(hostNumber)});
}

void IpAddressEdit::setOctets(const Octets& octets) {
    setState(IpEntryState::fromOctets(octets));
}

bool IpAddressEdit::setAddressText(const std::string& text) {
    const std::optional<Octets> octets = AddressToOctets(text);
    if (!octets) return false;
    setOctets(*octets);
    return true;
}

void IpAddressEdit::clear() {
    for (QLineEdit* edit : m_fields) edit->clear();
}

void IpAddressEdit::fieldEdited(int index) {
    QLineEdit* edit = m_fields[index];
    if (!edit->text().isEmpty() && edit->text().toInt() > kMaxFieldValue)
        edit->setText(QString::number(kMaxFieldValue));
    if (edit->text().size() == kDigitsPerField && edit->cursorPosition() == kDigitsPerField &&
        index + 1 < kFieldCount) {
        focusField(index + 1, true, false);
        m_advancedInto = index + 1;
    }
}

void IpAddressEdit::focusField(int index, bool selectAll, bool cursorAtEnd) {
    QLineEdit* edit = m_fields[index];
    edit->setFocus(Qt::OtherFocusReason);
    if (selectAll)
        edit->selectAll();
    else
        edit->setCursorPosition(cursorAtEnd ? edit->text().size() : 0);
}

int IpAddressEdit::indexOf(QObject* object) const {
    for (int i = 0; i < kFieldCount; ++i) {
        if (m_fields[i] == object) return i;
    }
    return -1;
}

bool IpAddressEdit::eventFilter(QObject* watched, QEvent* event) {
    const int index = indexOf(watched);
    if (index >= 0 && event->type() == QEvent::MouseButtonPress) m_advancedInto = -1;
    if (index < 0 || event->type() != QEvent::KeyPress) return QFrame::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    QLineEdit* edit = m_fields[index];
    // "127.0.0.26" typed over a whole address: the "." after "127" ends the field that the
    // third digit already left; moving on again would put every later number one field on.
    const bool justAdvanced = m_advancedInto == index;
    m_advancedInto = -1;
    if (justAdvanced && key->key() == Qt::Key_Period) return true;
    const bool atStart = edit->cursorPosition() == 0 && !edit->hasSelectedText();
    const bool atEnd = edit->cursorPosition() == edit->text().size() && !edit->hasSelectedText();
    switch (key->key()) {
        case Qt::Key_Period:
            // A dot ends a filled field; in a blank field it is ignored.
            if (!edit->text().isEmpty() && index + 1 < kFieldCount)
                focusField(index + 1, true, false);
            return true;
        case Qt::Key_Backspace:
            if (atStart && index > 0) {
                focusField(index - 1, false, true);
                return true;
            }
            break;
        case Qt::Key_Left:
            if (atStart && index > 0) {
                focusField(index - 1, false, true);
                return true;
            }
            break;
        case Qt::Key_Right:
            if (atEnd && index + 1 < kFieldCount) {
                focusField(index + 1, false, false);
                return true;
            }
            break;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            // The tab chain knows only the first field (the focus proxy); leave from there.
            if (index > 0) {
                m_fields[0]->setFocus(Qt::OtherFocusReason);
                QKeyEvent again(key->type(), key->key(), key->modifiers());
                QCoreApplication::sendEvent(m_fields[0], &again);
                return true;
            }
            break;
        default:
            break;
    }
    return QFrame::eventFilter(watched, event);
}

void IpAddressEdit::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange)
        setBackgroundRole(isEnabled() ? QPalette::Base : QPalette::Window);
    QFrame::changeEvent(event);
}
