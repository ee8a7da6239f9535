#include "tovix/base/append_file.hpp"

namespace tovix {

// "e": close-on-exec.
std::FILE* open_for_append(const std::filesystem::path& path) { return std::fopen(path.c_str(), "abe"); }

}  // namespace tovix
