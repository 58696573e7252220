#pragma once

#include <string>

// One spelling for every way of writing a path to the same file ("./setup.ini",
// "/home/u/setup.ini"): the real path of its folder, then its own name. The path itself
// when its folder cannot be resolved.
std::string SameFileKey(const std::string& path);
