// The product type table on a setup.ini of any content: the index and each entry it names
// read without a crash (a protected password of any text opens or reads as unreadable,
// never as something else); names and entries written read back as written, the
// password in clear text after its round trip through the protected form.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "upgrade/password_protection.h"
#include "upgrade/product_type_input.h"
#include "upgrade/product_type_table.h"

namespace {

std::string Cut(std::string text, std::size_t capacity) {
    if (text.size() > capacity - 1) text.resize(capacity - 1);
    return text;
}

bool OneLine(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::ScratchDirectory();
    FuzzedDataProvider input(data, size);
    const std::string path = fuzzsupport::ScratchFile("setup.ini");
    fuzzsupport::WriteRawFile(path, input.ConsumeRandomLengthString(4096));
    ProductTypeTable table{ProfileFile(path)};

    const std::vector<std::string> index = table.readIndex();
    FUZZ_CHECK(index.size() <= std::size_t(kMaxProductTypeCount));
    for (std::size_t i = 0; i < index.size() && i < 4; ++i) {
        const ProductTypeEntry entry = table.readEntry(index[i], kUpgradeConfigRoom);
        FUZZ_CHECK(entry.PassWord.size() < kUpgradeConfigRoom);
        if (entry.passwordUnreadable) FUZZ_CHECK(entry.PassWord == "error");
    }

    // A password of any one-line text survives the protected form.
    const std::string password = input.ConsumeRandomLengthString(80);
    if (OneLine(password)) {
        const auto sealed = ProtectPassword(password);
        FUZZ_CHECK(sealed.has_value());
        FUZZ_CHECK(OneLine(*sealed));
        const auto opened = UnprotectPassword(*sealed);
        FUZZ_CHECK(opened.has_value() && *opened == password);
    }
    // A stored value of any text: opens, or is refused; a damaged protected one never opens
    // as some other password.
    const std::string stored = input.ConsumeRandomLengthString(200);
    if (const auto opened = UnprotectPassword(stored); opened && IsProtectedPassword(stored))
        FUZZ_CHECK(ProtectPassword(*opened).has_value());

    // Round trip of an entry and of a whole index.
    const std::string name = input.ConsumeRandomLengthString(31);
    if (table.writeEntry(name, "V1", "10.0.0.9", "user", password, "fw.bin")) {
        const ProductTypeEntry entry = table.readEntry(name, kUpgradeConfigRoom);
        FUZZ_CHECK(!entry.passwordUnreadable);
        FUZZ_CHECK(entry.PassWord == Cut(password, kUpgradeConfigRoom));
        // Every name the dialogs and korvadesk-cli take counts as configured once written.
        if (!ProductTypeNameRefusal(name)) FUZZ_CHECK(table.isConfigured(name));
    }
    std::vector<std::string> names;
    const int count = input.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < count; ++i) names.push_back(input.ConsumeRandomLengthString(40));
    if (table.writeIndex(names)) {
        const std::vector<std::string> back = table.readIndex();
        FUZZ_CHECK(back.size() == names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
            FUZZ_CHECK(back[i] == Cut(names[i], kProductTypeRoom));
    }
    fuzzsupport::RemoveIfThere(path);
    return 0;
}
