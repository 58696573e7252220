#pragma once

#include <string>

#include "upgrade/product_type_table.h"

// The upgrade configuration file of one product type: what a device is sent after
// "UPDVER". Ten lines, CR LF, the password in clear text, mode 0600.

// The file's name in the working directory: the product type + ".tmp" as it is. A
// product type that would make an odd or foreign path ("/", a control character,
// "%", exactly "." or "..", or exactly "up", whose plain name is the batch job file)
// is written percent-encoded instead, so that the file always lies inside the working
// directory and no two product types, nor a product type and another working file,
// share a file.
std::string UpgradeConfigFileName(const std::string& productType);
// The full path the file of that product type is written to.
std::string UpgradeConfigPath(const std::string& productType);

// Writes the file and returns its path; an empty text when the product type is not
// configured (empty, no section or no P_Type), and then no file is touched. When the
// file cannot be written completely none is left at the path, and the path still
// comes back, so that the client reports the file as not found.
std::string WriteUpgradeConfig(const std::string& productType, const ProductTypeTable& table);
