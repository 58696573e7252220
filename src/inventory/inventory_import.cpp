/*
 * Turns a CSV device list into StoredDevice records, or into one message that names the source and
 * line of the first fault. ReadInventoryImport loads the file under a size limit and hands the
 * text to ParseInventoryImport. The parser first turns the heading into one role for each column,
 * then takes every later record through those roles, so columns may come in any order. Each
 * finished device gets a key from its MAC or its address, and a second row with the same key
 * refuses the whole list.
 */
#include "inventory/inventory_import.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>

#include "app/address.h"
#include "inventory/csv_records.h"
#include "inventory/device_inventory.h"
#include "inventory/store_time_text.h"

namespace {

constexpr std::size_t kMaxImportBytes = 64 * 1024 * 1024;

// A text field of DeviceInfo by its column name; false when the text does not fit.
struct TextColumn {
    const char* name;
    // Gives the field's array inside a given DeviceInfo; a lambda without captures converts to
    // this plain function pointer.
    char* (*field)(DeviceInfo&);
    // The full size of the array. A text may take at most size - 1 bytes, which leaves one for the
    // terminating NUL.
    std::size_t size;
};

// The member's own name becomes the column name, so renaming a DeviceInfo member also changes
// which heading is recognised.
#define KORVADESK_COLUMN(f) \
    TextColumn { #f, [](DeviceInfo& d) { return d.f; }, sizeof(DeviceInfo::f) }

// A column's position here is its role number in the parser; the order has no bearing on the order
// of columns in a file.
const TextColumn kTextColumns[] = {
    KORVADESK_COLUMN(ip_address),    KORVADESK_COLUMN(model),
    KORVADESK_COLUMN(elem8_address), KORVADESK_COLUMN(mac_address),
    KORVADESK_COLUMN(description),   KORVADESK_COLUMN(hw_version),
    KORVADESK_COLUMN(serial_number), KORVADESK_COLUMN(product_type),
    KORVADESK_COLUMN(sw_version),    KORVADESK_COLUMN(elem7_number),
    KORVADESK_COLUMN(elem9_address), KORVADESK_COLUMN(network_mode),
    KORVADESK_COLUMN(elem11_text),   KORVADESK_COLUMN(elem13_number),
    KORVADESK_COLUMN(elem14_number), KORVADESK_COLUMN(elem15_pair),
    KORVADESK_COLUMN(up_time),
};

#undef KORVADESK_COLUMN

std::string Heading(std::string text) {
    // A UTF-8 byte order mark would otherwise stick to the first heading and keep it from
    // matching. It goes before the trimming, as it is not white space and would shield any spaces
    // behind it.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    std::size_t begin = 0;
    while (begin < text.size() && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    text.erase(0, begin);
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Undoes the export's guard against spreadsheet formulas: the apostrophe it put before
// a text that starts as a formula would.
std::string Unguarded(const std::string& value) {
    // "'=1+1" becomes "=1+1", while "'abc" and a lone apostrophe stay as they are.
    if (value.size() >= 2 && value[0] == '\'') {
        const char c = value[1];
        if (c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r')
            return value.substr(1);
    }
    return value;
}

// Short, printable quotation of a bad value for the message.
std::string Quoted(const std::string& value) {
    std::string out;
    for (const char ch : value.substr(0, 40)) {
        const unsigned char c = static_cast<unsigned char>(ch);
        out += (c < 0x20 || c >= 0x7F) ? '?' : ch;
    }
    return out;
}

// The text must also come back unchanged from its number. An address can serve as a device's key,
// so a second spelling of the same address must not pass as another device.
bool IsIpv4(const std::string& text) {
    return AddressToOctets(text).has_value() && NumberToAddress(AddressToNumber(text)) == text;
}

// Matches exactly, unlike the headings: "Online" or an empty cell gives nullopt, and the parser
// then refuses the file.
std::optional<StoredState> StateNamed(const std::string& text) {
    if (text == "new") return StoredState::New;
    if (text == "online") return StoredState::Online;
    if (text == "offline") return StoredState::Offline;
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<StoredDevice>> ParseInventoryImport(const std::string& text,
                                                              const std::string& name,
                                                              StoreTime now, std::string* error) {
    // Usable as the return value at any depth of the parser: nullopt converts to the empty
    // optional. The caller may pass no error string.
    const auto fail = [&](int line, const std::string& why) {
        if (error) *error = name + ":" + std::to_string(line) + ": " + why;
        return std::nullopt;
    };
    const std::vector<CsvRecord> records = ParseCsvRecords(text);
    if (records.empty()) return fail(1, "empty, no heading with a mac_address column");

    // Each heading to what it fills; a column named twice is refused.
    constexpr int kUnused = -1, kFirstSeen = -2, kLastSeen = -3, kState = -4, kIndex = -5;
    // One role for each heading column: zero or more is an index into kTextColumns, a negative
    // number one of the cases above. "index,mac_address,state" gives -5, 3, -4.
    std::vector<int> roles;
    std::set<std::string> named;
    bool hasMac = false;
    for (const std::string& field : records[0].fields) {
        const std::string heading = Heading(field);
        // Columns without a heading may repeat, as they fill nothing.
        if (!heading.empty() && !named.insert(heading).second)
            return fail(records[0].line, "the column " + Quoted(heading) + " is named twice");
        // An unknown heading keeps this role. Its cells are skipped, but they still count towards
        // the number of fields a row must have.
        int role = kUnused;
        for (std::size_t c = 0; c < std::size(kTextColumns); ++c)
            if (heading == kTextColumns[c].name) role = int(c);
        if (heading == "first_seen") role = kFirstSeen;
        if (heading == "last_seen") role = kLastSeen;
        if (heading == "state") role = kState;
        if (heading == "index") role = kIndex;
        hasMac = hasMac || heading == "mac_address";
        roles.push_back(role);
    }
    if (!hasMac) return fail(records[0].line, "the heading has no mac_address column");

    std::vector<StoredDevice> devices;
    std::set<std::string> keys;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const CsvRecord& record = records[r];
        // A blank line (a trailing line end, say) is no device.
        if (record.fields.size() == 1 && record.fields[0].empty()) continue;
        if (record.fields.size() != roles.size())
            return fail(record.line, std::to_string(record.fields.size()) + " fields where the "
                                         "heading has " + std::to_string(roles.size()));
        StoredDevice device;
        device.firstSeen = now;
        device.lastSeen = now;
        bool hasFirst = false;
        for (std::size_t c = 0; c < roles.size(); ++c) {
            const std::string value = Unguarded(record.fields[c]);
            const int role = roles[c];
            if (role >= 0) {
                const TextColumn& column = kTextColumns[role];
                // A NUL byte would end the text early when the field is read as a C string.
                if (value.find('\0') != std::string::npos)
                    return fail(record.line, std::string(column.name) + " holds a NUL byte");
                if (value.size() >= column.size)
                    return fail(record.line, std::string(column.name) + " longer than " +
                                                 std::to_string(column.size - 1) + " bytes");
                // The length check above keeps the copy inside the field. No terminator is
                // written, so this counts on the fields of a new device starting as zeros.
                std::memcpy(column.field(device.identity), value.data(), value.size());
            } else if (role == kFirstSeen || role == kLastSeen) {
                const std::optional<StoreTime> time = ParseStoreTime(value);
                if (!time)
                    return fail(record.line, std::string(role == kFirstSeen ? "first_seen"
                                                                            : "last_seen") +
                                                 " is no ISO 8601 time: " + Quoted(value));
                (role == kFirstSeen ? device.firstSeen : device.lastSeen) = *time;
                hasFirst = hasFirst || role == kFirstSeen;
            } else if (role == kState) {
                const std::optional<StoredState> state = StateNamed(value);
                if (!state)
                    return fail(record.line, "state is none of new, online, offline: " +
                                                 Quoted(value));
                device.state = *state;
            }
        }
        // Without a first_seen column firstSeen still holds now, and a last_seen of yesterday
        // would fail the order check below. Taking the last time for both avoids that.
        if (!hasFirst) device.firstSeen = device.lastSeen;
        if (device.firstSeen > device.lastSeen)
            return fail(record.line, "first_seen is after last_seen");
        if (device.state == StoredState::Offline) device.offlineSince = device.lastSeen;
        const std::string mac = FieldText(device.identity.mac_address);
        const std::string address = FieldText(device.identity.ip_address);
        if (!address.empty() && !IsIpv4(address))
            return fail(record.line, "not an IPv4 address: " + Quoted(address));
        if (mac.empty()) {
            if (address.empty()) return fail(record.line, "neither a MAC nor an IPv4 address");
            device.key = address;
            device.keyedByAddress = true;
        } else {
            // The key keeps the MAC as the file spells it; the normalised form serves to compare
            // rows.
            if (!NormaliseMac(mac)) return fail(record.line, "not a MAC address: " + Quoted(mac));
            device.key = mac;
        }
        // Two spellings of one MAC meet here as the same entry. The "ip " prefix keeps address
        // keys from colliding with MAC keys.
        if (!keys.insert(device.keyedByAddress ? "ip " + device.key : *NormaliseMac(device.key))
                 .second)
            return fail(record.line, "a second row for " + Quoted(device.key));
        devices.push_back(std::move(device));
    }
    return devices;
}

std::optional<std::vector<StoredDevice>> ReadInventoryImport(const std::string& path,
                                                             StoreTime now, std::string* error) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and O_NOCTTY
    // keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    bool tooLarge = false, failed = false;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failed = true;
        if (got <= 0) break;
        text.append(buffer, std::size_t(got));
        // Tested after each append, so the text passes the limit by at most one buffer before
        // reading stops. A file of exactly the limit is still accepted.
        if (text.size() > kMaxImportBytes) {
            tooLarge = true;
            break;
        }
    }
    ::close(fd);
    if (failed || tooLarge) {
        if (error)
            *error = path + (tooLarge ? ": larger than " + std::to_string(kMaxImportBytes) + " bytes"
                                      : std::string(": cannot be read"));
        return std::nullopt;
    }
    return ParseInventoryImport(text, path, now, error);
}
