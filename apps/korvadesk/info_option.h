#pragma once

#include <optional>

// --help and --version: answered on standard output before anything else starts (no
// window, no settings file). The exit code when one is given, else nothing.
std::optional<int> AnswerInfoOption(int argc, char** argv);
