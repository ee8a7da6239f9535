#include "basemaps/apk_download.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovix_lib::lan_upload {

std::optional<ApkFile> ApkFile::open(const std::filesystem::path& path, std::size_t chunk_bytes) {
  tovix::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return ApkFile(std::move(fd), static_cast<std::uint64_t>(info.st_size), std::max<std::size_t>(chunk_bytes, 1));
}

std::span<const char> ApkFile::next_chunk() {
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, chunk_.size()));
  if (want == 0) return {};
  ssize_t got = 0;
  do {
    got = ::read(fd_.get(), chunk_.data(), want);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return {};
  left_ -= static_cast<std::uint64_t>(got);
  return {chunk_.data(), static_cast<std::size_t>(got)};
}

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
