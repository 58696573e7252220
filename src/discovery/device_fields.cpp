#include "discovery/device_fields.h"

namespace {

#define KORVADESK_TEXT_FIELD(name, table)                                   \
    DeviceField {                                                           \
#name, [](const DeviceInfo& d) { return FieldText(d.name); }, table \
    }

const DeviceField kFields[] = {
    DeviceField{"index", [](const DeviceInfo& d) { return std::to_string(d.index); }, true},
    KORVADESK_TEXT_FIELD(ip_address, true),
    KORVADESK_TEXT_FIELD(model, true),
    KORVADESK_TEXT_FIELD(elem8_address, false),
    KORVADESK_TEXT_FIELD(mac_address, true),
    KORVADESK_TEXT_FIELD(description, true),
    KORVADESK_TEXT_FIELD(hw_version, true),
    KORVADESK_TEXT_FIELD(serial_number, true),
    KORVADESK_TEXT_FIELD(product_type, true),
    KORVADESK_TEXT_FIELD(sw_version, true),
    KORVADESK_TEXT_FIELD(elem7_number, false),
    KORVADESK_TEXT_FIELD(elem9_address, false),
    KORVADESK_TEXT_FIELD(network_mode, true),
    KORVADESK_TEXT_FIELD(elem11_text, false),
    KORVADESK_TEXT_FIELD(elem13_number, false),
    KORVADESK_TEXT_FIELD(elem14_number, false),
    KORVADESK_TEXT_FIELD(elem15_pair, false),
    KORVADESK_TEXT_FIELD(up_time, true),
};

#undef KORVADESK_TEXT_FIELD

}  // namespace

std::span<const DeviceField> DeviceFields() {
    return kFields;
}
