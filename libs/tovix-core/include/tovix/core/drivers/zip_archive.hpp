#pragma once
// A driver package ZIP opened from memory (libzip), with the member rules the package check and the cache share:
// "/" and "\" both separate folders, folder entries and symbolic links are no file members, an encrypted member
// cannot be read.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tovix/base/error.hpp"

struct zip;

namespace tovix::drivers {

// Members above this size are refused rather than read into memory: INF, catalog and manifest of a real driver
// package are kilobytes to a few MiB.
inline constexpr std::uint64_t kMaxMemberBytes = 64ull * 1024 * 1024;

class ZipArchive {
 public:
  struct Member {
    std::uint64_t index = 0;
    std::string name;
    bool is_file = false;  // not a folder entry, not a link
  };

  // Error "bad_zip" when the bytes are no readable archive. The bytes must outlive the archive.
  static Result<ZipArchive> open(std::string_view bytes);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  std::uint64_t size() const;
  // The entry of member `index`; error "zip_read_failed" with the reader's text when it cannot be read.
  Result<Member> member(std::uint64_t index) const;
  // The member's whole content; error "zip_read_failed" with the reader's text.
  // The member's whole content; "zip_read_failed" also for a member that inflates past `limit` bytes (a ZIP bomb
  // decides nothing: it is refused before it fills memory).
  Result<std::string> read(const Member& member, std::uint64_t limit = kMaxMemberBytes) const;

  // The member name's last segment (after the last "/" or "\").
  static std::string_view last_segment(std::string_view name);
  // True when the name could leave a folder it is unpacked into: absolute, a drive prefix, or a ".." segment.
  static bool escapes_folder(std::string_view name);

 private:
  explicit ZipArchive(zip* archive) : archive_(archive) {}
  zip* archive_ = nullptr;
};

// The first file member whose last name segment is "manifest.json" (any ASCII case), parsed; none when there is
// no such member or it cannot be read or parsed. `stop_at_unreadable`: an unreadable entry ends the search (the
// cache's signature status) instead of being skipped (the package check).
std::optional<nlohmann::json> read_manifest(const ZipArchive& archive, bool stop_at_unreadable);

}  // namespace tovix::drivers
