#pragma once
// The APK download's own parts, apart from the connection that sends it: the file, read a chunk at a time so that a
// download costs a chunk of memory however large the file is and however slowly it is read, and the download's
// pace over the last window, by which a stranger's download that takes less than the floor gives its turn away.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tovix/base/clock.hpp"
#include "tovix/base/file_reader.hpp"

namespace tovix_lib::lan_upload {

// The APK opened for one download: its size, then its bytes chunk by chunk.
class ApkFile {
 public:
  // None when the file does not open or is not a regular file.
  static std::optional<ApkFile> open(const std::filesystem::path& path, std::size_t chunk_bytes);

  std::uint64_t size() const { return size_; }
  std::uint64_t left() const { return left_; }
  // The next bytes, at most a chunk, valid until the next call; empty at the end, and when the file shrank or
  // cannot be read (the answer then cannot be finished).
  std::span<const char> next_chunk();

 private:
  ApkFile(tovix::FileReader file, std::size_t chunk_bytes)
      : file_(std::move(file)), size_(file_.size()), left_(size_), chunk_(chunk_bytes) {}

  tovix::FileReader file_;
  std::uint64_t size_;
  std::uint64_t left_;
  std::vector<char> chunk_;
};

// The bytes a download sent, sampled a tick apart on the server's clock, the oldest sample kept at most a window
// before the newest but one.
class DownloadPace {
 public:
  DownloadPace(std::chrono::milliseconds window, std::uint64_t floor_bytes_per_second)
      : window_(window), floor_(floor_bytes_per_second) {}

  void sent(std::uint64_t bytes) { sent_ += bytes; }
  // A tick: what was sent by `now`.
  void sample(tovix::Clock::time_point now);
  // The samples span a whole window before `now`, and less than the floor came over it.
  bool below_floor(tovix::Clock::time_point now) const;

 private:
  std::chrono::milliseconds window_;
  std::uint64_t floor_;
  std::uint64_t sent_ = 0;
  std::deque<std::pair<tovix::Clock::time_point, std::uint64_t>> samples_;  // (when, bytes sent by then)
};

}  // namespace tovix_lib::lan_upload
