#include "install_record.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "tovix/base/ascii.hpp"
#include "tovix/base/json.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/store_file.hpp"

namespace tovix::driver_helper::install_record {
namespace {

namespace fs = std::filesystem;
constexpr const char* kLogTarget = "tovix_driver_helper::install_record";

void warn(const char* message, const fs::path& path, const std::string& error) {
  log::emit(kLogTarget, log::Level::warn, message, {{"path", path.string()}, {"error", error}});
}

// Owned by the record's owner and writable by no one else; a link is never believed.
bool owned_as_required(const fs::path& path, const Facilities& facilities, bool must_exist) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return !must_exist && errno == ENOENT;
  if (S_ISLNK(st.st_mode)) return false;
  return st.st_uid == facilities.install_record_owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool same_listing(const TempDriver& a, const TempDriver& b) {
  return a.original_name == b.original_name && a.provider_name == b.provider_name && a.class_name == b.class_name &&
         a.class_guid == b.class_guid && a.driver_version == b.driver_version && a.signer_name == b.signer_name;
}

bool names_equal(std::string_view a, std::string_view b) { return ascii::iequals(a, b); }

Result<void> save(const Facilities& facilities, const std::vector<TempDriver>& record) {
  const fs::path& dir = facilities.install_record_dir;
  std::error_code ec;
  if (fs::create_directories(dir, ec)) {
    using fs::perms;
    fs::permissions(
        dir, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec, ec);
  }
  if (ec) return fail("install_record_io", "create_dir_all " + dir.string() + ": " + ec.message());
  if (!owned_as_required(dir, facilities, true)) {
    return fail("install_record_io", dir.string() + " may be written by others");
  }
  auto lock = store::FolderLock::acquire(dir);
  if (!lock) return std::unexpected(lock.error());
  return store::replace_file(*lock, dir / kRecordFileName, json::to_text(record, json::Style::pretty), 0644);
}

}  // namespace

std::vector<TempDriver> load(const Facilities& facilities) {
  const fs::path& dir = facilities.install_record_dir;
  if (dir.empty()) return {};
  const fs::path file = dir / kRecordFileName;
  if (!owned_as_required(dir, facilities, false) || !owned_as_required(file, facilities, false)) {
    warn("install record ignored: it may have been written by others", file, "");
    return {};
  }
  auto text = store::read_whole_file(file);
  if (!text) {
    if (text.error().code != "not_found") warn("install record unreadable", file, text.error().message);
    return {};
  }
  auto record = json::from_text<std::vector<TempDriver>>(*text);
  if (!record) {
    warn("install record unreadable", file, record.error().to_string());
    return {};
  }
  return std::move(*record);
}

bool is_recorded(const std::vector<TempDriver>& record, const TempDriver& listed) {
  return std::any_of(record.begin(), record.end(), [&](const TempDriver& entry) {
    if (!names_equal(entry.published_name, listed.published_name)) return false;
    // Recorded without its listing: the name is all there is to go by.
    if (!entry.is_tovix) return true;
    return same_listing(entry, listed);
  });
}

void remember(Facilities& facilities, TempDriver listed) {
  if (facilities.install_record_dir.empty()) return;
  listed.is_tovix = true;  // marks an entry that carries its listing
  auto record = load(facilities);
  std::erase_if(record, [&](const TempDriver& e) { return names_equal(e.published_name, listed.published_name); });
  record.push_back(std::move(listed));
  if (auto saved = save(facilities, record); !saved) {
    warn("install record write failed", facilities.install_record_dir / kRecordFileName, saved.error().message);
  }
}

void forget(Facilities& facilities, std::string_view published_name) {
  if (facilities.install_record_dir.empty()) return;
  auto record = load(facilities);
  const auto before = record.size();
  std::erase_if(record, [&](const TempDriver& e) { return names_equal(e.published_name, published_name); });
  if (record.size() == before) return;
  if (auto saved = save(facilities, record); !saved) {
    warn("install record write failed", facilities.install_record_dir / kRecordFileName, saved.error().message);
  }
}

}  // namespace tovix::driver_helper::install_record
