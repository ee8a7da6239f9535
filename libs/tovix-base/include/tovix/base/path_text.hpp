#pragma once
// Paths and the program's texts, which are UTF-8 everywhere. On Windows a path's own `string()` and its constructor
// from `std::string` speak the ANSI code page, which cannot hold a user's name in Chinese; these two always speak
// UTF-8 (and on Linux are the plain conversions).

#include <filesystem>
#include <string>
#include <string_view>

namespace tovix {

std::string path_text(const std::filesystem::path& path);
std::filesystem::path path_from_text(std::string_view utf8);

}  // namespace tovix
