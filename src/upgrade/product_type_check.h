#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "preflight/ftp_file_check.h"
#include "preflight/preflight_verdict.h"
#include "upgrade/product_type_table.h"

// The check of one product type before devices are sent to its FTP server: as the operator
// reads it.
struct ProductTypeCheckResult {
    std::string name;
    std::string server;  // ServerIP as read; empty when the section has none
    PreflightVerdict verdict = PreflightVerdict::NotConfigured;
    std::optional<std::uint64_t> size;
    std::string detail;
    bool stopped = false;  // stopped before it had a verdict
};

// What the check of one product type needs, read from setup.ini with the room of the
// configuration file: the request, or why none can be made.
struct ProductTypeCheckInput {
    std::string name;
    std::string server;
    std::optional<FtpFileRequest> request;
    std::string notConfigured;  // the detail when there is no request
};

// Not configured: an empty name, no section or no P_Type, a value of the configuration
// that reads "error", a password that does not open with this user's key, a ServerIP that
// is no usable IPv4 address, an empty UserName or FileName, or a control character in the
// account or the file name.
ProductTypeCheckInput ReadProductTypeCheckInput(const ProductTypeTable& table,
                                                const std::string& name);

// Checks product types one after another. A server found unreachable is not asked again
// within the same checker: the product types behind it get its verdict at once, so that
// an unreachable server costs its bound once, not once per product type.
class ProductTypeChecker {
public:
    explicit ProductTypeChecker(FtpCheckBounds bounds = {}, int stopFd = -1);

    ProductTypeCheckResult check(const ProductTypeCheckInput& input);

private:
    FtpCheckBounds m_bounds;
    int m_stopFd;
    std::map<std::string, std::string> m_unreachable;  // "server:port" to its detail
};

// The product types of the index, in index order, or the names given.
std::vector<std::string> ProductTypesToCheck(const ProductTypeTable& table,
                                             const std::vector<std::string>& names);
