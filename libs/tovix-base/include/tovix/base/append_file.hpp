#pragma once
// A file opened for appending, never truncated, and kept out of the child processes the program starts.

#include <cstdio>
#include <filesystem>

namespace tovix {

// Null with errno set when the system refuses.
std::FILE* open_for_append(const std::filesystem::path& path);

}  // namespace tovix
