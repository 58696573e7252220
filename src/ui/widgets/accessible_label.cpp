#include "ui/widgets/accessible_label.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>

#include "ui/widgets/ip_address_edit.h"
#include "ui/widgets/menu_mnemonics.h"

void NameControl(QWidget* control, const QString& name) {
    control->setAccessibleName(name);
    auto* address = qobject_cast<IpAddressEdit*>(control);
    if (!address) return;
    for (int i = 0; i < 4; ++i)
        address->fieldEdit(i)->setAccessibleName(
            QCoreApplication::translate("LabelControl", "%1, part %2 of 4").arg(name).arg(i + 1));
}

void LabelControl(QLabel* label, QWidget* control) {
    label->setBuddy(control);
    QString name = MnemonicFree(label->text()).simplified();
    if (name.endsWith(QLatin1Char(':'))) name.chop(1);
    NameControl(control, name);
}
