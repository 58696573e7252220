#include "upgrade/password_protection.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "app/paths.h"
#include "app/private_file.h"
#include "app/unique_fd.h"

namespace {

constexpr int kBase64Variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

constexpr char kNoCrypto[] = "the encryption library could not be started";
constexpr char kDamagedValue[] = "the stored value is damaged";
constexpr char kOtherKey[] =
    "it was stored with another key (another user, or another working directory)";

// Wipes the key from memory when it goes out of scope.
struct SecretKey {
    std::array<unsigned char, crypto_secretbox_KEYBYTES> bytes{};
    ~SecretKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

enum class KeyRead { Ok, Missing, Unusable };

bool sodiumReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    return ready;
}

std::string keyPath() {
    return WorkingFile(kPasswordKeyFileName);
}

void explain(std::string* whyNot, const std::string& text) {
    if (whyNot) *whyNot = text;
}

std::string keyFileText(const std::string& path) {
    return "the key file " + path;
}

KeyRead readKey(const std::string& path, SecretKey& key, std::string* whyNot) {
    // O_NONBLOCK: a FIFO put at the path must not hold us up; O_NOFOLLOW: a link there is not
    // followed to a key of someone else's choosing.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        const int error = errno;
        // ENOTDIR: the working directory itself is missing (a file in its place).
        if (error == ENOENT || error == ENOTDIR) {
            explain(whyNot, keyFileText(path) + " is missing");
            return KeyRead::Missing;
        }
        explain(whyNot,
                keyFileText(path) +
                    (error == ELOOP ? " is a symbolic link"
                                    : " cannot be opened: " + std::string(std::strerror(error))));
        return KeyRead::Unusable;
    }
    // Only a regular file of ours, as every other working file.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        explain(whyNot, keyFileText(path) + " is not a regular file of this user");
        return KeyRead::Unusable;
    }
    if (st.st_size != static_cast<off_t>(key.bytes.size())) {
        explain(whyNot, keyFileText(path) + " is damaged");
        return KeyRead::Unusable;
    }
    std::size_t got = 0;
    while (got < key.bytes.size()) {
        const ssize_t n = ::read(fd.get(), key.bytes.data() + got, key.bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            explain(whyNot, keyFileText(path) + " cannot be read");
            return KeyRead::Unusable;
        }
        got += static_cast<std::size_t>(n);
    }
    return KeyRead::Ok;
}

// Writes a new key under a temporary name and links it into place, so that the key
// file is complete whenever it exists; a process that loses the race reads the winner's.
bool createKey(const std::string& path) {
    if (!EnsurePrivateDirectory(WorkingDirectory())) return false;
    std::string temp = path + ".XXXXXX";
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));  // mode 0600
    if (!fd) return false;
    SecretKey key;
    crypto_secretbox_keygen(key.bytes.data());
    const bool written =
        WriteAll(fd.get(), {reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()}) &&
        ::fsync(fd.get()) == 0;
    fd.reset();
    const bool linked = written && (::link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST);
    ::unlink(temp.c_str());
    return linked;
}

bool loadKey(SecretKey& key, bool createWhenMissing, std::string* whyNot) {
    const std::string path = keyPath();
    switch (readKey(path, key, whyNot)) {
        case KeyRead::Ok:
            return true;
        case KeyRead::Unusable:
            return false;
        case KeyRead::Missing:
            break;
    }
    if (!createWhenMissing) return false;
    if (!createKey(path)) {
        explain(whyNot, keyFileText(path) + " cannot be created");
        return false;
    }
    return readKey(path, key, whyNot) == KeyRead::Ok;
}

}  // namespace

bool IsProtectedPassword(std::string_view stored) {
    return stored.substr(0, kProtectedPasswordPrefix.size()) == kProtectedPasswordPrefix;
}

std::optional<std::string> ProtectPassword(std::string_view clear, std::string* whyNot) {
    if (!sodiumReady()) {
        explain(whyNot, kNoCrypto);
        return std::nullopt;
    }
    SecretKey key;
    if (!loadKey(key, true, whyNot)) return std::nullopt;

    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                      clear.size());
    randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(clear.data()), clear.size(),
                          sealed.data(), key.bytes.data());

    std::string text(sodium_base64_encoded_len(sealed.size(), kBase64Variant), '\0');
    sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(), kBase64Variant);
    text.resize(text.find('\0'));
    return std::string(kProtectedPasswordPrefix) + text;
}

std::optional<std::string> UnprotectPassword(std::string_view stored, std::string* whyNot) {
    if (!IsProtectedPassword(stored)) return std::string(stored);
    if (!sodiumReady()) {
        explain(whyNot, kNoCrypto);
        return std::nullopt;
    }
    const std::string_view text = stored.substr(kProtectedPasswordPrefix.size());
    if (text.empty()) {
        explain(whyNot, kDamagedValue);
        return std::nullopt;
    }

    std::vector<unsigned char> sealed(text.size());
    std::size_t sealedLength = 0;
    const char* end = nullptr;
    if (sodium_base642bin(sealed.data(), sealed.size(), text.data(), text.size(), nullptr,
                          &sealedLength, &end, kBase64Variant) != 0 ||
        end != text.data() + text.size() ||
        sealedLength < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        explain(whyNot, kDamagedValue);
        return std::nullopt;
    }

    SecretKey key;
    if (!loadKey(key, false, whyNot)) return std::nullopt;
    const std::size_t boxLength = sealedLength - crypto_secretbox_NONCEBYTES;
    std::string clear(boxLength - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()),
                                   sealed.data() + crypto_secretbox_NONCEBYTES, boxLength,
                                   sealed.data(), key.bytes.data()) != 0) {
        explain(whyNot, kOtherKey);
        return std::nullopt;
    }
    return clear;
}
