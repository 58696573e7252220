#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

// The metrics endpoint's web configuration, in the format Prometheus exporters read
// (--web-config): TLS with a certificate and key, and users with bcrypt password hashes.
//
//   tls_server_config:
//     cert_file: server.crt      # relative paths: from the configuration's folder
//     key_file: server.key
//     min_version: TLS12         # TLS12 (default) or TLS13
//     client_auth_type: NoClientCert
//   basic_auth_users:
//     prometheus: $2y$10$...
//   http_server_config:
//     http2: false               # accepted; the endpoint speaks HTTP/1.1
//
// Every other key of that format is refused as not supported, any other key as unknown.

struct MetricsTlsConfig {
    std::string certFile;  // as resolved against the configuration's folder
    std::string keyFile;
    bool tls13Only = false;
    // Filled by ReadMetricsWebConfig: the PEM texts of both files.
    std::string certPem;
    std::string keyPem;
};

struct MetricsWebConfig {
    std::optional<MetricsTlsConfig> tls;
    std::map<std::string, std::string> users;  // user -> bcrypt hash
};

// The largest web configuration, certificate or key file read.
inline constexpr std::size_t kMaxWebConfigFileBytes = 1 << 20;

// The text alone: YAML, keys and values checked, relative file names taken from
// `folder`; no file is opened. std::nullopt with *error on anything refused; never throws.
std::optional<MetricsWebConfig> ParseMetricsWebConfig(std::string_view text,
                                                      const std::string& folder,
                                                      std::string* error);

// The file at `path` and the certificate and key it names. Refused besides what the parse
// refuses: a file owned by another user than this one or root, a configuration that
// others may write, a key file that others may read, a file that cannot be read.
std::optional<MetricsWebConfig> ReadMetricsWebConfig(const std::string& path,
                                                     std::string* error);

// "$2a$", "$2b$" or "$2y$", a cost from 04 to 31, "$" and 53 characters of bcrypt's
// base-64 alphabet.
bool IsBcryptHash(std::string_view hash);

// Whether the password hashes to `hash` (crypt_r), compared in constant time.
bool BcryptPasswordMatches(const std::string& password, const std::string& hash);
