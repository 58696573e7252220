#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// Standard output of every subcommand. A write that fails (a full disk, a closed pipe) is
// remembered: the program then ends with a message and exit status 1 (FinishStandardOutput).

// Writes text at once (flushed); false when it did not all go out.
bool WriteStandardOutput(std::string_view text);

// JSON as every subcommand prints it: ASCII only (so no control character of a device text
// reaches a terminal), bytes that are not UTF-8 replaced by U+FFFD rather than refused.
// JsonDocument is indented by two spaces; JsonLine is one line (the jsonl forms). Both end
// in a line feed.
std::string JsonDocument(const nlohmann::ordered_json& value);
std::string JsonLine(const nlohmann::ordered_json& value);

// At the end of the program: flushes standard output. When any write to it failed, says so
// on standard error and turns exitCode 0 into 1 (a failure's own code is kept).
int FinishStandardOutput(int exitCode);

// The --format choices that a subcommand offers beside its own text form.
inline constexpr char kFormatJson[] = "json";
inline constexpr char kFormatJsonLines[] = "jsonl";
