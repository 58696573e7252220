#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "upgrade/product_type_table.h"

// A --preflight that found a product type not ok: nothing was sent to any device.
inline constexpr int kExitPreflightFailed = 6;

// "product-type check [NAME...] [--format table|json] [--timeout SECONDS]", a subcommand of
// product-type: each product type's FTP server, account and file checked as a device
// would use them.
class ProductTypeCheckSubcommand {
public:
    CLI::App* add(CLI::App& productType);
    bool chosen() const { return m_command && m_command->parsed(); }
    // Exit 0 when every check is ok, 1 otherwise.
    int run();

private:
    CLI::App* m_command = nullptr;
    std::vector<std::string> m_names;
    std::string m_format = "table";
    int m_timeoutSeconds = 15;
};

// The --preflight of batch and upgrade: checks the product types named; when one is not ok,
// prints the check's lines of those that are not on standard error and returns
// kExitPreflightFailed, else 0 (and prints nothing).
int RunPreflight(const std::vector<std::string>& productTypes, const ProductTypeTable& table);
