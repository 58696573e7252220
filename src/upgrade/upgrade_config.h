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

// How the writing of a product type's file ended.
enum class UpgradeConfigStatus {
    Written,             // the file is at the path
    NotConfigured,       // empty product type, no section or no P_Type: no file touched
    PasswordUnreadable,  // the stored password does not open here: no file at the path
    ControlCharacter,    // a value holds CR, LF or another C0 character but tab: no file
    NotWritten,          // the file could not be written: none is left at the path
};

struct UpgradeConfigResult {
    UpgradeConfigStatus status = UpgradeConfigStatus::NotConfigured;
    // Empty only for NotConfigured.
    std::string path;
    // For PasswordUnreadable and ControlCharacter: what the operator is told, naming the
    // product type and what to do. Nothing may be sent for that product type.
    std::string refusal;
    // For NotWritten: why ("No space left on device").
    std::string problem;
};

// Writes the file of that product type. A configuration whose password cannot be recovered,
// or with a value that would put a line break or another C0 control character (tab aside)
// into the device's file (a hand edit of setup.ini), is refused: no file is left at its path.
UpgradeConfigResult WriteUpgradeConfigFile(const std::string& productType,
                                           const ProductTypeTable& table);

// The same, as a path: empty when the product type is not configured; otherwise the path,
// even when no file could be left there (the client then reports it as not found).
std::string WriteUpgradeConfig(const std::string& productType, const ProductTypeTable& table);
