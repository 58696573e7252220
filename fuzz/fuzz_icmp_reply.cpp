// The echo probe's examination of a received datagram, with or without its IPv4 header:
// nothing is read beyond the datagram, and a reply is taken as the probe's only with its
// identifier and a sequence number it sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "probe/icmp_echo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 7) return 0;
    const bool withIpHeader = data[0] & 1;
    const std::uint16_t identifier = std::uint16_t(data[1] | (data[2] << 8));
    const std::uint32_t sentCount =
        std::uint32_t(data[3] | (data[4] << 8) | (data[5] << 16) | (data[6] << 24));
    const std::size_t length = size - 7;
    // Exactly the datagram's bytes, so that the sanitizer sees a read past them.
    std::uint8_t* datagram = static_cast<std::uint8_t*>(std::malloc(length ? length : 1));
    if (length) std::memcpy(datagram, data + 7, length);
    const EchoReplyExamination got =
        ExamineEchoReply(datagram, length, withIpHeader, identifier, sentCount);

    const std::size_t header = withIpHeader && length ? 4u * (datagram[0] & 0x0Fu) : 0u;
    if (length < header + 8 || (withIpHeader && length == 0)) {
        FUZZ_CHECK(got.kind == EchoReplyKind::TooShort);
    } else {
        const std::uint8_t* icmp = datagram + header;
        FUZZ_CHECK(got.type == icmp[0]);
        FUZZ_CHECK(got.identifier == GetLittleEndian16(icmp + 4));
        FUZZ_CHECK(got.sequence == GetLittleEndian16(icmp + 6));
        const bool matches = icmp[0] == kIcmpEchoReply && got.identifier == identifier &&
                             (sentCount > 0xFFFFu || got.sequence < sentCount);
        // Ours exactly when it matches: no foreign reply taken, no own reply passed over.
        FUZZ_CHECK((got.kind == EchoReplyKind::Ours) == matches);
        if (icmp[0] != kIcmpEchoReply) FUZZ_CHECK(got.kind == EchoReplyKind::NotEcho);
    }
    std::free(datagram);
    return 0;
}
