#pragma once
// What the fuzz targets share: a property check that stops the run with the input libFuzzer keeps, the input as
// text, and a folder of the run's own for targets that read files.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <source_location>
#include <string>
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

// A new folder, in memory where there is /dev/shm (the stores write with fsync). libFuzzer exits without unwinding,
// so it outlives the run: under TOVIX_FUZZ_SCRATCH when set, the folder run-fuzzer makes and removes afterwards.
inline std::filesystem::path scratch_folder(std::string_view name) {
  const char* scratch = std::getenv("TOVIX_FUZZ_SCRATCH");
  std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/" : "/tmp/";
  if (scratch && *scratch) pattern = std::string(scratch) + "/";
  pattern += std::string(name) + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

}  // namespace tovix::fuzz
