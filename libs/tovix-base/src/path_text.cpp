/*
 * Converts between paths and UTF-8 text, going through u8string so that the system's own narrow
 * encoding plays no part.
 */
#include "tovix/base/path_text.hpp"

namespace tovix {

std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path path_from_text(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace tovix
