/*
 * Unpacks a driver package zip into one flat folder and returns the paths of its INF and CAT.
 * extract_package reads the zip into memory, checks its digest when one is given, and opens the
 * archive over those bytes. The first pass over the members writes nothing and checks declared
 * sizes, readability and the single INF and CAT. prepare_dir then empties the target, and the
 * second pass reads, limits and writes each file member. A failure in the second pass can
 * therefore leave a partly filled folder.
 */
#include "package.hpp"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "tovix/base/path_text.hpp"
#include "tovix/base/error.hpp"
#include "safe_file.hpp"
#include "tovix/base/ascii.hpp"
#include "tovix/base/crypto.hpp"
#include "tovix/base/encoding.hpp"

namespace tovix::driver_helper::bind {
namespace {

namespace fs = std::filesystem;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
// Entries are closed at the end of each loop turn, before the archive they read from is discarded.
struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// The reader's error text: its family, then libzip's own detail.
std::string reader_text(zip_error_t* error) {
  const char* family = "invalid Zip archive";
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_OPEN:
    case ZIP_ER_TELL:
    case ZIP_ER_EOF:
      family = "i/o error";
      break;
    case ZIP_ER_MULTIDISK:
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_OPNOTSUPP:
      family = "unsupported Zip archive";
      break;
    default:
      break;
  }
  return fmt::format("{}: {}", family, zip_error_strerror(error));
}

struct Member {
  zip_uint64_t index;
  std::string name;
};

// The file type bits of a Unix mode, as archives made on Unix keep it in a member's external attributes.
constexpr zip_uint32_t kUnixFileType = 0170000;
constexpr zip_uint32_t kUnixSymlink = 0120000;

bool is_symlink(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  // A member whose attributes cannot be read counts as no link. The Unix mode sits in the upper 16
  // bits: 0xA1FF0000 shifted by 16 is octal 120777, and the mask leaves 0120000, a link.
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & kUnixFileType) == kUnixSymlink;
}

// Opens the member's entry and tells whether it is a file member (not a folder, not a link).
Result<std::optional<Entry>> open_member(zip_t* archive, const Member& member) {
  // The entry is opened before its kind is looked at, so an encrypted or unsupported member
  // already fails in the first pass, before the package folder is touched. A result holding an
  // empty optional means "skip this member" and is not an error.
  Entry entry(zip_fopen_index(archive, member.index, 0));
  if (!entry) return fail("driver_package_read_failed", reader_text(zip_get_error(archive)));
  if (member.name.ends_with('/') || member.name.ends_with('\\') || is_symlink(archive, member.index)) {
    return std::optional<Entry>{};
  }
  return std::optional<Entry>(std::move(entry));
}

// The last path component, "/" and "\" both separating and a drive prefix dropped; none for ".", ".." or empty.
std::optional<std::string> base_name(std::string_view name) {
  // "C:\Windows\drive.sys" loses "C:" and gives "drive.sys"; "C:" alone leaves nothing and yields
  // none. The cast keeps isalpha defined for bytes above 127.
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) name.remove_prefix(2);
  const auto cut = name.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

// The member whole, refused once it passes the member limit or what is left of the package's.
Result<std::string> read_member(zip_file_t* entry, const Member& member, const PackageLimits& limits,
                                std::uint64_t total_left) {
  std::string data;
  char buffer[64 * 1024];
  for (;;) {
    const zip_int64_t n = zip_fread(entry, buffer, sizeof buffer);
    // This also covers a checksum mismatch, which libzip reports only once the data has been read
    // to its end; the bytes gathered so far are dropped.
    if (n < 0) {
      return fail("driver_package_read_failed",
                  fmt::format("read package member {}: {}", member.name, reader_text(zip_file_get_error(entry))));
    }
    if (n == 0) return data;
    // The size is tested before the chunk is appended, so data never grows past either limit. With
    // a member limit of 1024, a first chunk of 4096 bytes is refused with nothing kept.
    const std::uint64_t size = data.size() + static_cast<std::uint64_t>(n);
    if (size > limits.member_bytes) {
      return fail("driver_package_read_failed",
                  fmt::format("read package member {}: member is larger than the limit of {} bytes", member.name,
                              limits.member_bytes));
    }
    if (size > total_left) {
      return fail("driver_package_read_failed",
                  fmt::format("read package member {}: package is larger than the limit of {} bytes in all",
                              member.name, limits.total_bytes));
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

// The package folder, emptied: whatever folder stands at its path is removed with its contents and made again.
Result<Folder> prepare_dir(const fs::path& dir, PathOrigin origin) {
  const auto create_failed = [&](std::error_code error) {
    return fail("driver_package_extract_failed",
                fmt::format("create package dir {}: {}", dir.string(), os_error_text(error)));
  };
  auto parent = open_folder(dir.parent_path(), Create::missing, origin);
  if (!parent) return create_failed(parent.error());
  const std::string name = path_text(dir.filename());
  // A folder that opens is removed by name through its parent, and a missing one needs no
  // clearing. With another error nothing is removed and the call fails.
  if (auto existing = open_folder(dir, Create::no, origin)) {
    if (auto error = remove_tree(*parent, name)) {
      return fail("driver_package_extract_failed",
                  fmt::format("clear package dir {}: {}", dir.string(), os_error_text(error)));
    }
  } else if (existing.error() != std::errc::no_such_file_or_directory) {
    // A file or a link in its place is not ours to remove.
    return fail("driver_package_extract_failed",
                fmt::format("clear package dir {}: {}", dir.string(), os_error_text(existing.error())));
  }
  auto made = open_folder(dir, Create::missing, origin);
  if (!made) return create_failed(made.error());
  return std::move(*made);
}

}  // namespace

Result<PreparedInstall> extract_package(const fs::path& package_zip, const fs::path& package_dir,
                                        std::string_view hardware_id, const PackageLimits& limits,
                                        const std::optional<std::string>& expected_sha256, PathOrigin origin) {
  const auto open_failed = [&](std::error_code error) {
    return fail("driver_package_open_failed",
                fmt::format("open package.zip {}: {}", package_zip.string(), os_error_text(error)));
  };
  // Read only, and checked against the digest the desktop verified: a package may lie in a folder of the system's.
  auto zip_folder = open_folder(package_zip.parent_path(), Create::no, PathOrigin::own);
  if (!zip_folder) return open_failed(zip_folder.error());
  // Read whole, once: the bytes hashed are the very bytes the archive is read from.
  auto bytes = read_file(*zip_folder, path_text(package_zip.filename()));
  if (!bytes) return open_failed(bytes.error());
  if (expected_sha256) {
    const std::string observed = hex_encode(crypto::sha256(*bytes));
    if (ascii::lower(*expected_sha256) != observed) {
      return fail("driver_package_digest_mismatch",
                  fmt::format("package.zip {} changed after it was verified: SHA-256 {}, expected {}",
                              package_zip.string(), observed, *expected_sha256));
    }
  }
  zip_error_t source_error;
  zip_error_init(&source_error);
  // The third argument, 0, leaves ownership of the buffer with bytes, which libzip reads in place.
  // bytes is declared before archive and so outlives it; it must not be changed or moved while the
  // archive is open.
  zip_source_t* source = zip_source_buffer_create(bytes->data(), bytes->size(), 0, &source_error);
  Archive archive(source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &source_error) : nullptr);
  if (!archive) {
    // libzip takes the source over only when opening succeeds, so after a failure it is still ours
    // to free. The error text is built before zip_error_fini releases the error's data.
    if (source) zip_source_free(source);
    std::string text = reader_text(&source_error);
    zip_error_fini(&source_error);
    return fail("driver_package_bad_zip", "package.zip is not readable: " + text);
  }
  zip_error_fini(&source_error);

  std::vector<Member> members;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  // The sign is tested before the cast, since a negative count would become a huge unsigned one. A
  // count equal to the limit passes.
  if (count > 0 && static_cast<std::uint64_t>(count) > limits.members) {
    return fail("driver_package_read_failed",
                fmt::format("package.zip holds {} members, more than the limit of {}", count, limits.members));
  }
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!name) return fail("driver_package_read_failed", reader_text(zip_get_error(archive.get())));
    members.push_back(Member{static_cast<zip_uint64_t>(i), name});
  }

  std::optional<std::string> inf_name, cat_name;
  std::uint64_t declared_total = 0;  // what the directory says; the reads below hold to the limit whatever it says
  for (const auto& member : members) {
    auto entry = open_member(archive.get(), member);
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) continue;
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), member.index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
      // Each declared size is capped at one byte past the limit, which is enough to fail the check
      // and keeps a huge size from wrapping the sum. With a limit of 5000, a declared size of
      // 2^64-1 counts as 5001.
      declared_total += std::min<std::uint64_t>(stat.size, limits.total_bytes + 1);
      if (declared_total > limits.total_bytes) {
        return fail("driver_package_read_failed",
                    fmt::format("package.zip unpacks to more than the limit of {} bytes", limits.total_bytes));
      }
    }
    const std::string folded = ascii::lower(member.name);
    // The suffix is tested on the folded full name, so "x64/driver.INF" counts. The original
    // spelling is stored, because the second pass finds the member by comparing full names.
    if (folded.size() >= 4 && folded.ends_with(".inf")) {
      if (inf_name) return fail("driver_package_multiple_inf", "package.zip contains multiple INF files");
      inf_name = member.name;
    } else if (folded.size() >= 4 && folded.ends_with(".cat")) {
      if (cat_name) return fail("driver_package_multiple_cat", "package.zip contains multiple CAT files");
      cat_name = member.name;
    }
  }
  if (!inf_name) return fail("driver_package_missing_inf", "package.zip does not contain an INF file");
  if (!cat_name) return fail("driver_package_missing_cat", "package.zip does not contain a CAT file");

  // An earlier package is deleted here, so a new check that needs no member data belongs above
  // this line.
  auto ready = prepare_dir(package_dir, origin);
  if (!ready) return std::unexpected(ready.error());

  PreparedInstall prepared{{}, std::nullopt, "", "package_zip", true};
  bool inf_extracted = false;
  std::uint64_t written = 0;
  // Holds lower-cased base names: "a/readme.txt" and "b/README.TXT" both give "readme.txt" and
  // would overwrite each other in a flat folder that ignores case.
  std::set<std::string> seen;
  const std::string wanted_id = ascii::upper(std::string(hardware_id));
  for (const auto& member : members) {
    auto entry = open_member(archive.get(), member);
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) continue;
    auto file_name = base_name(member.name);
    if (!file_name) return fail("driver_package_bad_member", "invalid package member name: " + member.name);
    if (!seen.insert(ascii::lower(*file_name)).second) {
      return fail("driver_package_duplicate_member", "duplicate package member basename: " + *file_name);
    }
    const fs::path target = package_dir / *file_name;
    // written never exceeds total_bytes, because read_member refuses data larger than the
    // remainder passed here, so the subtraction cannot wrap.
    auto data = read_member((*entry)->get(), member, limits, limits.total_bytes - written);
    if (!data) return std::unexpected(data.error());
    written += data->size();
    if (auto error = write_file(*ready, *file_name, *data)) {
      return fail("driver_package_extract_failed", fmt::format("write {}: {}", target.string(), os_error_text(error)));
    }
    // The first pass allowed one INF, so at most one member matches. The id is searched as a plain
    // substring, so a wanted id ending in MI_01 is also found inside one ending in MI_012. data is
    // moved from here, after its size and contents have been used.
    if (member.name == *inf_name) {
      // Only ASCII letters are folded and the id is ASCII, so bytes that are not valid UTF-8 never match.
      if (ascii::upper(std::move(*data)).find(wanted_id) == std::string::npos) {
        return fail("driver_package_hwid_mismatch", fmt::format("package INF does not target {}", hardware_id));
      }
      prepared.inf_path = target;
      inf_extracted = true;
    } else if (member.name == *cat_name) {
      prepared.cat_path = target;
    }
  }
  // Both passes walk the same in-memory archive, so the INF should turn up again; this keeps an
  // empty inf_path from being returned if it does not.
  if (!inf_extracted) return fail("driver_package_missing_inf", "INF was not extracted");
  return prepared;
}

}  // namespace tovix::driver_helper::bind
