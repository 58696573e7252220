#pragma once

#include <QFrame>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "app/address.h"
#include "app/ip_entry_state.h"

class QLineEdit;

// An IP-address entry of four number fields (0-255, digits only; blank allowed).
// Typing "." or a third digit moves on to the next field (a "." typed right after a
// third digit moved on is taken as that field's end, not as a second move); Backspace in an empty
// field and the arrow keys at a field's edge move between fields; Tab leaves the
// entry. The fields are
// children named "field0" .. "field3".
class IpAddressEdit : public QFrame {
    Q_OBJECT

public:
    static constexpr int kFieldCount = 4;
    static constexpr int kMaxFieldValue = 255;

    explicit IpAddressEdit(QWidget* parent = nullptr);

    IpEntryState state() const;
    void setState(const IpEntryState& state);

    // The packed value (host number, blank fields as 0); 0 means no address.
    std::uint32_t address() const { return state().packed(); }
    bool isEmpty() const { return state().empty(); }
    // Fewer than four fields filled in.
    bool isIncomplete() const { return state().incomplete(); }
    int filledFieldCount() const { return state().filledFields(); }

    std::optional<int> field(int index) const;
    // Blank with std::nullopt; values above 255 are taken as 255.
    void setField(int index, std::optional<int> value);

    // Fills all four fields.
    void setAddress(std::uint32_t hostNumber);
    void setOctets(const Octets& octets);
    // Fills the fields from setup.ini text (AddressToOctets); "error" leaves the
    // entry unchanged and returns false.
    bool setAddressText(const std::string& text);

    // Blanks every field.
    void clear();

    QLineEdit* fieldEdit(int index) const;

signals:
    void addressChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fieldEdited(int index);
    void focusField(int index, bool selectAll, bool cursorAtEnd);
    int indexOf(QObject* object) const;

    std::array<QLineEdit*, kFieldCount> m_fields{};
    // The field just entered by a third digit, until the next key or click.
    int m_advancedInto = -1;
};
