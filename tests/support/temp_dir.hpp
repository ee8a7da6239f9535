#pragma once
// A fresh folder for one test, removed with everything in it when the object goes. Tests run in parallel
// processes, so every name is new: the process, a count within it and a random part.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace tovix::testing {

class TempDir {
 public:
  // Under `root` (the temporary folder, or one a test picks: memory for tests that write a lot).
  explicit TempDir(const std::filesystem::path& root = std::filesystem::temp_directory_path()) {
    static std::atomic<unsigned> count{0};
    std::random_device random;
    std::error_code ec;
    do {
      path_ = root / ("tovix-test-" + std::to_string(::getpid()) + "-" + std::to_string(count++) + "-" +
                      std::to_string(random()));
    } while (!std::filesystem::create_directories(path_, ec) && !ec);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace tovix::testing
