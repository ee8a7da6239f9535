/*
 * Wraps a read-only libzip archive over bytes held in memory and turns libzip's failures into
 * `Result` errors. A caller opens the archive, walks the indexes below `size()` with `member`, and
 * passes a member it got that way to `read`, which inflates it up to a limit. The `ZipArchive`
 * owns the libzip handle and can be moved, leaving the source empty. `read_manifest` uses these
 * same steps to find and parse a package's manifest, and the name helpers work on text alone,
 * treating both slashes as separators.
 */
#include "tovix/core/drivers/zip_archive.hpp"

#include <zip.h>

#include <memory>
#include <utility>

#include "tovix/base/ascii.hpp"
#include "tovix/base/json_value.hpp"

namespace tovix::drivers {
namespace {

struct FileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// A Unix entry's mode sits in the high half of its external attributes; these are the format's own values.
constexpr zip_uint32_t kUnixFileTypeBits = 0170000;
constexpr zip_uint32_t kUnixLink = 0120000;

// The high half is a Unix mode only when the entry says it was made on Unix; a mode of 0120777
// masked with 0170000 gives 0120000, a link. An entry whose attributes cannot be read counts as no
// link.
bool is_link(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & kUnixFileTypeBits) == kUnixLink;
}

}  // namespace

Result<ZipArchive> ZipArchive::open(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer, and libzip does not copy it either: `bytes` must
  // outlive the archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail("bad_zip", text);
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) {
    // Only a successful open hands the source over to the archive; after a failure it is still
    // ours to free.
    zip_source_free(source);
    // Copied before `zip_error_fini`, which may free the text that `zip_error_strerror` points to.
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail("bad_zip", text);
  }
  zip_error_fini(&error);
  return ZipArchive(archive);
}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept : archive_(std::exchange(other.archive_, nullptr)) {}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
  // The old archive moves into `other` and is closed when that is destroyed; assigning an object
  // to itself changes nothing.
  std::swap(archive_, other.archive_);
  return *this;
}

ZipArchive::~ZipArchive() {
  if (archive_ != nullptr) zip_discard(archive_);
}

std::uint64_t ZipArchive::size() const {
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  // libzip answers -1 for a null archive, so a moved-from object has no members and loops over it
  // end at once.
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

Result<ZipArchive::Member> ZipArchive::member(std::uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0) {
    return fail("zip_read_failed", zip_strerror(archive_));
  }
  // An encrypted entry is an error and not a member with a flag, so one is enough for a caller
  // that stops at the first error to refuse the whole archive.
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
    return fail("zip_read_failed", "encrypted member " + std::string(stat.name));
  }
  Member found{index, stat.name, false};
  found.is_file = !found.name.ends_with('/') && !found.name.ends_with('\\') && !is_link(archive_, index);
  return found;
}

Result<std::string> ZipArchive::read(const Member& member, std::uint64_t limit) const {
  const auto too_large = [&] {
    return fail("zip_read_failed", "member " + member.name + " is larger than " + std::to_string(limit) + " bytes");
  };
  zip_stat_t stat;
  zip_stat_init(&stat);
  // The declared size refuses an oversized member before anything is inflated. A failed stat is
  // passed over here, as opening the member below reports its own error.
  if (zip_stat_index(archive_, member.index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0 && stat.size > limit)
    return too_large();
  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive_, member.index, 0));
  if (!file) return fail("zip_read_failed", zip_strerror(archive_));
  std::string data;
  char buffer[64 * 1024];
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
    if (n < 0) return fail("zip_read_failed", zip_file_strerror(file.get()));
    if (n == 0) return data;
    // Tested before appending, so `data` never grows beyond `limit`; a member of exactly `limit`
    // bytes is still returned.
    if (data.size() + static_cast<std::uint64_t>(n) > limit) return too_large();  // the header may understate
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string_view ZipArchive::last_segment(std::string_view name) {
  const auto cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

// Any ".." segment counts, even where the path would stay inside: "a/../b" is refused, while
// "a..b" is not. In "a\..\b" the first pass drops "a\" and the second finds "..".
bool ZipArchive::escapes_folder(std::string_view name) {
  if (name.starts_with('/') || name.starts_with('\\')) return true;
  // A colon in second place marks a Windows drive, as in "C:x", which need not have a slash after
  // it.
  if (name.size() >= 2 && name[1] == ':') return true;
  while (!name.empty()) {
    const auto cut = name.find_first_of("/\\");
    if (name.substr(0, cut) == "..") return true;
    if (cut == std::string_view::npos) break;
    name.remove_prefix(cut + 1);
  }
  return false;
}

// The first file named manifest.json in archive order decides, at whatever depth; if it cannot be
// read or parsed, no later one is tried. `stop_at_unreadable` concerns only entries whose `member`
// call fails before that: true gives up there, false passes over them.
std::optional<nlohmann::json> read_manifest(const ZipArchive& archive, bool stop_at_unreadable) {
  for (std::uint64_t i = 0; i < archive.size(); ++i) {
    auto member = archive.member(i);
    if (!member) {
      if (stop_at_unreadable) return std::nullopt;
      continue;
    }
    if (!member->is_file || !ascii::iequals(ZipArchive::last_segment(member->name), "manifest.json")) continue;
    auto text = archive.read(*member);
    if (!text) return std::nullopt;
    auto parsed = json::parse(*text);
    if (!parsed) return std::nullopt;
    return parsed->to_nlohmann_moving();
  }
  return std::nullopt;
}

}  // namespace tovix::drivers
