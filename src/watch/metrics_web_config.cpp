/*
 * Turns a YAML web configuration into checked settings and tests passwords against the bcrypt
 * hashes in it. ReadMetricsWebConfig opens and checks the file, hands its text to
 * ParseMetricsWebConfig, then loads the certificate and key that the parse has named. The parse
 * walks the mappings through ForEachKey, with one callback per section that accepts or refuses
 * each key. The first refusal ends everything: its text goes to *error, and the caller gets no
 * half-filled configuration. BcryptPasswordMatches stands apart from this path and needs just a
 * password and a hash.
 */
#include "watch/metrics_web_config.h"

#include <crypt.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <set>

#include "app/unique_fd.h"

namespace {

// Keys of the exporters' format that this endpoint does not offer: refused by name, so
// that nobody believes a client certificate or a cipher list is in force.
const std::set<std::string> kUnsupportedTlsKeys = {
    "cert",          "key",           "client_ca_file",       "client_ca",
    "client_allowed_sans", "cipher_suites", "curve_preferences", "max_version",
    "prefer_server_cipher_suites"};

// Returns false whatever happens, so that a check can refuse and set its message in one return
// statement. A null `error` drops the message but not the refusal.
bool Fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// Makes text from the configuration fit for a one-line message: control bytes become '?', and 70
// bytes come out as the first 64 followed by "...".
std::string Quoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text.substr(0, 64)) {
        // A plain char may be signed: without the cast, the bytes of a UTF-8 letter would be
        // negative, count as below 0x20 and turn into '?'.
        const auto byte = static_cast<unsigned char>(c);
        out += byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    if (text.size() > 64) out += "...";
    return out + "'";
}

bool ScalarText(const YAML::Node& node, const std::string& where, std::string* out,
                std::string* error) {
    // A key with nothing after it is a YAML null, not a scalar, so it is refused here just like
    // "". Resolve relies on this, since it looks at the first character.
    if (!node.IsScalar() || node.Scalar().empty())
        return Fail(error, where + " must be a non-empty text");
    *out = node.Scalar();
    return true;
}

// The keys of a mapping, each once; false on a key that is no text or comes twice.
bool ForEachKey(const YAML::Node& map, const std::string& where, std::string* error,
                const std::function<bool(const std::string&, const YAML::Node&)>& take) {
    // A section without content counts as an empty mapping: `take` is not called and nothing is
    // refused.
    if (map.IsNull()) return true;
    if (!map.IsMap()) return Fail(error, where + " must be a mapping");
    // Iterating a YAML mapping can yield the same key twice. Without this set the later entry
    // would silently replace the earlier one, for example a user's password hash.
    std::set<std::string> seen;
    for (const auto& entry : map) {
        if (!entry.first.IsScalar()) return Fail(error, where + " has a key that is not a text");
        const std::string key = entry.first.Scalar();
        if (!seen.insert(key).second)
            return Fail(error, where + " has the key " + Quoted(key) + " twice");
        // `take` has set *error itself by now. What it stored for earlier keys stays in its
        // target, so a caller must drop that target on false.
        if (!take(key, entry.second)) return false;
    }
    return true;
}

// `file` must not be empty. The slash is added here, so the root folder is passed as "": "" and
// "server.crt" give "/server.crt".
std::string Resolve(const std::string& folder, const std::string& file) {
    if (file.front() == '/') return file;
    return folder + "/" + file;
}

// Fills `tls` key by key, in whatever order the keys come. On false it may be partly filled and is
// not to be used.
bool ParseTls(const YAML::Node& node, const std::string& folder, MetricsTlsConfig* tls,
              std::string* error) {
    const bool keysGood = ForEachKey(
        node, "tls_server_config", error, [&](const std::string& key, const YAML::Node& value) {
            const std::string where = "tls_server_config." + key;
            std::string text;
            if (key == "cert_file" || key == "key_file") {
                if (!ScalarText(value, where, &text, error)) return false;
                (key == "cert_file" ? tls->certFile : tls->keyFile) = Resolve(folder, text);
                return true;
            }
            if (key == "min_version") {
                if (!ScalarText(value, where, &text, error)) return false;
                if (text == "TLS12" || text == "TLS13") {
                    // TLS12 sets false, the same as leaving the key out; the flag tells whether
                    // TLS 1.2 is refused.
                    tls->tls13Only = text == "TLS13";
                    return true;
                }
                if (text == "TLS10" || text == "TLS11")
                    return Fail(error, where + " " + text + " is not offered: TLS12 or TLS13");
                return Fail(error, where + " must be TLS12 or TLS13, not " + Quoted(text));
            }
            if (key == "client_auth_type") {
                if (!ScalarText(value, where, &text, error)) return false;
                // Accepted without storing anything, as it names what the endpoint does anyway.
                // Other values would ask for a check of client certificates that does not take
                // place.
                if (text == "NoClientCert") return true;
                return Fail(error, where + " " + Quoted(text) +
                                       " is not supported (only NoClientCert: client "
                                       "certificates are not checked)");
            }
            if (kUnsupportedTlsKeys.count(key))
                return Fail(error, where + " is not supported");
            return Fail(error, "unknown key " + Quoted(key) + " in tls_server_config");
        });
    if (!keysGood) return false;
    // Can be tested only after the walk, because either key may come last. An empty mapping ends
    // here too, so TLS is never set up with one file of the two.
    if (tls->certFile.empty() || tls->keyFile.empty())
        return Fail(error, "tls_server_config needs cert_file and key_file");
    return true;
}

// A name is 1 to 256 bytes. Bytes from 0x80 up pass, so names in UTF-8 are possible.
bool IsUserName(std::string_view name) {
    if (name.empty() || name.size() > 256) return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Basic authentication splits user from password at the first colon.
        if (c == ':' || byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

bool ParseUsers(const YAML::Node& node, MetricsWebConfig* config, std::string* error) {
    return ForEachKey(node, "basic_auth_users", error,
                      [&](const std::string& user, const YAML::Node& value) {
                          if (!IsUserName(user))
                              return Fail(error, "basic_auth_users: " + Quoted(user) +
                                                     " is no user name (empty, a colon or a "
                                                     "control character)");
                          // The message names the user but not the value: a plain password written
                          // here by mistake does not end up in the error text.
                          if (!value.IsScalar() || !IsBcryptHash(value.Scalar()))
                              return Fail(error, "basic_auth_users: the password of " +
                                                     Quoted(user) +
                                                     " is not a bcrypt hash ($2y$, $2b$ or "
                                                     "$2a$, as htpasswd -B makes it)");
                          config->users[user] = value.Scalar();
                          return true;
                      });
}

bool ParseHttp(const YAML::Node& node, std::string* error) {
    return ForEachKey(node, "http_server_config", error,
                      [&](const std::string& key, const YAML::Node& value) {
                          if (key == "http2") {
                              // Either way: this endpoint answers HTTP/1.1 only.
                              bool on = false;
                              // The value is decoded just to refuse what is no YAML boolean; the
                              // result is not kept.
                              if (!value.IsScalar() || !YAML::convert<bool>::decode(value, on))
                                  return Fail(error, "http_server_config.http2 must be true "
                                                     "or false");
                              return true;
                          }
                          if (key == "headers")
                              return Fail(error, "http_server_config.headers is not supported");
                          return Fail(error, "unknown key " + Quoted(key) +
                                                 " in http_server_config");
                      });
}

// An empty configuration is a null root and passes: the result has neither TLS nor users.
bool ParseRoot(const YAML::Node& root, const std::string& folder, MetricsWebConfig* config,
               std::string* error) {
    return ForEachKey(root, "the web configuration", error,
                      [&](const std::string& key, const YAML::Node& value) {
                          if (key == "tls_server_config") {
                              if (value.IsNull()) return true;
                              // Filled apart and moved into `config` once it is complete, so that
                              // config->tls, when set, has both file names.
                              MetricsTlsConfig tls;
                              if (!ParseTls(value, folder, &tls, error)) return false;
                              config->tls = std::move(tls);
                              return true;
                          }
                          if (key == "basic_auth_users") return ParseUsers(value, config, error);
                          if (key == "http_server_config") return ParseHttp(value, error);
                          if (key == "rate_limit")
                              return Fail(error, "rate_limit is not supported");
                          return Fail(error, "unknown key " + Quoted(key));
                      });
}

// Whose file it is and who else may touch it; the descriptor is the file that is read.
bool CheckOwner(int fd, const std::string& path, const char* what, bool keepFromOthers,
                std::string* error) {
    struct stat st {};
    // Asks about the open descriptor, not the path: a file put under the same name in the meantime
    // cannot pass the check in place of the one that is read.
    if (::fstat(fd, &st) != 0) return Fail(error, "cannot read " + path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return Fail(error, path + " (" + what + ") is not a regular file");
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return Fail(error, path + " (" + what + ") belongs to another user (uid " +
                               std::to_string(st.st_uid) +
                               "): only your own files or root's are read");
    // Tests the bits for others, not those of the group: a key with mode 0640 passes, 0644 is
    // refused. Group write is caught by the next check, so 0660 fails there.
    if (keepFromOthers && (st.st_mode & S_IRWXO))
        return Fail(error, path + " (" + what +
                               ") is open to other users: chmod o-rwx " + path);
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return Fail(error, path + " (" + what + ") may be changed by other users: chmod go-w " +
                               path);
    // An early answer from the size at this moment; ReadCheckedFile counts again, as the file may
    // still grow.
    if (static_cast<unsigned long long>(st.st_size) > kMaxWebConfigFileBytes)
        return Fail(error, path + " (" + what + ") is larger than " +
                               std::to_string(kMaxWebConfigFileBytes) + " bytes");
    return true;
}

bool ReadCheckedFile(const std::string& path, const char* what, bool keepFromOthers,
                     std::string* out, std::string* error) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; CheckOwner then refuses
    // it as not a regular file. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        return Fail(error, "cannot read " + path + " (" + what + "): " + std::strerror(errno));
    // Must come before the first read, so that nothing of a refused file gets into `out`.
    if (!CheckOwner(fd.get(), path, what, keepFromOthers, error)) return false;
    out->clear();
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        // A signal interrupted the read before it brought data: not an error, so it is tried
        // again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            return Fail(error, "cannot read " + path + " (" + what + "): " + std::strerror(errno));
        if (got == 0) break;
        // Checked before appending, so `out` never exceeds the limit. A file of exactly 1048576
        // bytes is still accepted.
        if (out->size() + std::size_t(got) > kMaxWebConfigFileBytes)
            return Fail(error, path + " (" + what + ") is larger than " +
                                   std::to_string(kMaxWebConfigFileBytes) + " bytes");
        out->append(buffer, std::size_t(got));
    }
    return true;
}

}  // namespace

std::optional<MetricsWebConfig> ParseMetricsWebConfig(std::string_view text,
                                                      const std::string& folder,
                                                      std::string* error) {
    // Repeated here because a caller may pass text that did not come through ReadCheckedFile.
    if (text.size() > kMaxWebConfigFileBytes) {
        Fail(error, "the web configuration is larger than " +
                        std::to_string(kMaxWebConfigFileBytes) + " bytes");
        return std::nullopt;
    }
    if (text.find('\0') != std::string_view::npos) {
        Fail(error, "the web configuration holds a NUL byte");
        return std::nullopt;
    }
    MetricsWebConfig config;
    // The YAML library reports bad syntax by throwing; the handlers turn that into a message. Its
    // exception type derives from std::exception and so has to be caught first, or its own message
    // would not be reached.
    try {
        const YAML::Node root = YAML::Load(std::string(text));
        if (!ParseRoot(root, folder, &config, error)) return std::nullopt;
    } catch (const YAML::Exception& e) {
        Fail(error, std::string("not valid YAML: ") + e.what());
        return std::nullopt;
    } catch (const std::exception& e) {
        Fail(error, std::string("cannot read the web configuration: ") + e.what());
        return std::nullopt;
    }
    return config;
}

std::optional<MetricsWebConfig> ReadMetricsWebConfig(const std::string& path,
                                                     std::string* error) {
    std::string text;
    if (!ReadCheckedFile(path, "web configuration", false, &text, error)) return std::nullopt;
    // Relative file names are the configuration's neighbours, as the exporters read them.
    const auto slash = path.rfind('/');
    // "web.yml" gives ".", "/web.yml" gives "" and "/etc/app/web.yml" gives "/etc/app"; Resolve
    // adds the slash.
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? ""
                                                          : path.substr(0, slash);
    // The parse does not know the path, so its message is collected here and gets the path in
    // front.
    std::string why;
    auto config = ParseMetricsWebConfig(text, folder, &why);
    if (!config) {
        Fail(error, path + ": " + why);
        return std::nullopt;
    }
    if (config->tls) {
        MetricsTlsConfig& tls = *config->tls;
        // The certificate is read first, and a failure there leaves the key file unopened. Only
        // the key is asked to be closed to other users; a certificate may be world-readable.
        if (!ReadCheckedFile(tls.certFile, "cert_file", false, &tls.certPem, error) ||
            !ReadCheckedFile(tls.keyFile, "key_file", true, &tls.keyPem, error))
            return std::nullopt;
        // Looks for the marker alone, which catches a wrong or swapped file early with its name in
        // the message. Whether the certificate can be decoded is not tested here.
        if (tls.certPem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
            Fail(error, tls.certFile + " (cert_file) holds no PEM certificate");
            return std::nullopt;
        }
        // The marker's tail is enough to cover the variants: "BEGIN PRIVATE KEY-----" as well as
        // "BEGIN RSA PRIVATE KEY-----" and "BEGIN EC PRIVATE KEY-----".
        if (tls.keyPem.find("PRIVATE KEY-----") == std::string::npos) {
            Fail(error, tls.keyFile + " (key_file) holds no PEM private key");
            return std::nullopt;
        }
    }
    return config;
}

bool IsBcryptHash(std::string_view hash) {
    // The length is tested first, which keeps the indexes below in bounds. "$2y$10$" takes
    // positions 0 to 6, and 7 + 53 makes 60.
    if (hash.size() != 60 || hash[0] != '$' || hash[1] != '2' || hash[3] != '$' ||
        hash[6] != '$')
        return false;
    if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
    if (hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9') return false;
    // Two digits as a number: '1' and '0' give 10, which stands for 2^10 = 1024 rounds. "03" and
    // "32" fall outside the range that follows.
    const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
    if (cost < 4 || cost > 31) return false;
    for (const char c : hash.substr(7)) {
        const bool alphabet = c == '.' || c == '/' || (c >= 'A' && c <= 'Z') ||
                              (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alphabet) return false;
    }
    return true;
}

bool BcryptPasswordMatches(const std::string& password, const std::string& hash) {
    // The form is checked first because crypt_r picks its method from the hash's prefix. A NUL
    // would end the password early for crypt_r, so that "abc", NUL, "x" would match the hash of
    // "abc".
    if (!IsBcryptHash(hash) || password.find('\0') != std::string::npos) return false;
    // struct crypt_data is some 32 KiB: not on the stack of a server thread.
    auto data = std::make_unique<crypt_data>();
    // The stored hash doubles as the setting: crypt_r takes the method, cost and salt from its
    // start. The result points into `data`, which must live until the comparison is done.
    const char* computed = ::crypt_r(password.c_str(), hash.c_str(), data.get());
    // A failed crypt_r gives null or a short text that is no hash. The equal length also keeps the
    // comparison from reading past the end of `computed`.
    if (!computed || std::strlen(computed) != hash.size()) return false;
    return ::sodium_memcmp(computed, hash.data(), hash.size()) == 0;
}
