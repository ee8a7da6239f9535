/*
 * Hands out a file in bounded chunks and judges a download's speed from running byte totals, which
 * sample() must record tick by tick before below_floor() can answer.
 */
#include "basemaps/apk_download.hpp"

#include <algorithm>

namespace tovix_lib::lan_upload {

std::optional<ApkFile> ApkFile::open(const std::filesystem::path& path, std::size_t chunk_bytes) {
  auto file = tovix::FileReader::open(path);
  if (!file) return std::nullopt;
  // A chunk of zero bytes would make next_chunk() look finished at once.
  return ApkFile(std::move(*file), std::max<std::size_t>(chunk_bytes, 1));
}

std::span<const char> ApkFile::next_chunk() {
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, chunk_.size()));
  if (want == 0) return {};
  const auto got = file_.read(std::span(chunk_.data(), want));
  if (!got || *got == 0) return {};
  left_ -= *got;
  return {chunk_.data(), *got};
}

// Keeps as front the newest sample at least a window old: with a 4 s window and half-second ticks,
// at 9 s that is the 5 s sample.
void DownloadPace::sample(tovix::Clock::time_point now) {
  samples_.emplace_back(now, sent_);
  while (samples_.size() > 2 && now - samples_[1].first >= window_) samples_.pop_front();
}

bool DownloadPace::below_floor(tovix::Clock::time_point now) const {
  if (samples_.empty()) return false;
  const auto& [since, sent_then] = samples_.front();
  if (now - since < window_) return false;
  const double seconds = std::chrono::duration<double>(now - since).count();
  return static_cast<double>(sent_ - sent_then) / seconds < static_cast<double>(floor_);
}

}  // namespace tovix_lib::lan_upload
