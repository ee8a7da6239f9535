#pragma once
// What the fuzz targets share: a property check that stops the run with the input libFuzzer keeps, and the
// input as text.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string_view>

namespace tovix::fuzz {

inline void check(bool holds, const char* property, std::source_location at = std::source_location::current()) {
  if (holds) return;
  std::fprintf(stderr, "property does not hold: %s (%s:%u)\n", property, at.file_name(), at.line());
  std::abort();
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace tovix::fuzz
