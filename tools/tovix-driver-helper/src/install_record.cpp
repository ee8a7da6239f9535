/*
 * Keeps two JSON lists in one folder: the drivers the helper installed, and the installs begun but
 * not yet matched to a package. An add is announced with intend before the store changes; settle
 * later compares the pending entries with a store listing, moves what it finds into the record
 * through remember, and leaves the pending entry for the drop functions. Every write goes through
 * update_file, which takes the folder lock, reads, changes and replaces the file. Reads go through
 * load_file, which checks ownership first and yields an empty list when the file can't be used.
 */
#include "install_record.hpp"

#include <algorithm>

#include "record_folder.hpp"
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
  return record_folder::owned_by(path, facilities.install_record_owner, must_exist);
}

// Compares everything the store lists except the published name, which is_recorded has already
// compared, and is_tovix, which is a mark of the helper and not a value of the store.
bool same_listing(const TempDriver& a, const TempDriver& b) {
  return a.original_name == b.original_name && a.provider_name == b.provider_name && a.class_name == b.class_name &&
         a.class_guid == b.class_guid && a.driver_version == b.driver_version && a.signer_name == b.signer_name;
}

bool names_equal(std::string_view a, std::string_view b) { return ascii::iequals(a, b); }

// The entries of one file of the record's folder; none when no folder is configured, there is no file, or it could
// have been written by someone else (`what` names it in the warning then).
template <typename Entry>
std::vector<Entry> load_file(const Facilities& facilities, const char* name, const std::string& what) {
  const fs::path& dir = facilities.install_record_dir;
  if (dir.empty()) return {};
  const fs::path file = dir / name;
  // Both the folder and the file are checked before a byte is read: whoever can write the folder
  // can swap the file. Neither has to exist here, since a missing record is the normal state
  // before the first install.
  if (!owned_as_required(dir, facilities, false) || !owned_as_required(file, facilities, false)) {
    warn((what + " ignored: it may have been written by others").c_str(), file, "");
    return {};
  }
  auto text = store::read_whole_file(file);
  if (!text) {
    // A missing file is silent; other read errors are logged, and both give an empty list.
    if (text.error().code != "not_found") warn((what + " unreadable").c_str(), file, text.error().message);
    return {};
  }
  auto entries = json::from_text<std::vector<Entry>>(*text);
  if (!entries) {
    warn((what + " unreadable").c_str(), file, entries.error().to_string());
    return {};
  }
  return std::move(*entries);
}

// Reads, changes and writes one file of the record's folder under the folder's lock, so that helpers running at
// once (two binds, a bind and a cleanup) never write over each other's entries. `change` answers whether it changed
// anything; nothing is written otherwise.
template <typename Entry, typename Change>
Result<void> update_file(const Facilities& facilities, const char* name, const std::string& what, Change change) {
  const fs::path& dir = facilities.install_record_dir;
  if (dir.empty()) return {};
  // The folder is made first and checked after, now with existence required, so a folder that was
  // already there under another owner is refused as well.
  if (const std::error_code ec = record_folder::make(dir))
    return fail("install_record_io", "create_dir_all " + dir.string() + ": " + ec.message());
  if (!owned_as_required(dir, facilities, true)) {
    return fail("install_record_io", dir.string() + " may be written by others");
  }
  // The lock lives until the function returns, so the read, the change and the replacement are one
  // step for other helpers. Loading the entries before this line would let a second helper's entry
  // be lost.
  auto lock = store::FolderLock::acquire(dir);
  if (!lock) return std::unexpected(lock.error());
  // A file that load_file ignores or can't parse counts as empty here, so a change that adds an
  // entry then writes a file holding that entry alone.
  auto entries = load_file<Entry>(facilities, name, what);
  if (!change(entries)) return {};
  // Mode 0644 lets others read the file but not write it, which the ownership check on the next
  // load depends on.
  return store::replace_file(*lock, dir / name, json::to_text(entries, json::Style::pretty), 0644);
}

// For the record a failed write is logged and swallowed: its callers run after the store has
// changed, so there is nothing left to stop.
template <typename Change>
void update_record(Facilities& facilities, Change change) {
  auto updated = update_file<RecordedDriver>(facilities, kRecordFileName, "install record", change);
  if (!updated)
    warn("install record write failed", facilities.install_record_dir / kRecordFileName, updated.error().message);
}

std::vector<PendingInstall> load_pending(const Facilities& facilities) {
  return load_file<PendingInstall>(facilities, kPendingFileName, "pending installs");
}

// Hands the error back, unlike update_record, because intend must be able to stop an install
// before it begins.
template <typename Change>
Result<void> update_pending(Facilities& facilities, Change change) {
  return update_file<PendingInstall>(facilities, kPendingFileName, "pending installs", change);
}

template <typename Change>
void update_pending_logged(Facilities& facilities, Change change) {
  if (auto updated = update_pending(facilities, change); !updated)
    warn("pending installs write failed", facilities.install_record_dir / kPendingFileName, updated.error().message);
}

// The package a pending install added: listed now under a name not listed before, with the INF's file name.
const TempDriver* added_by(const PendingInstall& pending, const std::vector<TempDriver>& listed) {
  for (const auto& driver : listed) {
    // Only names that were absent before the install count, so an older package made from an INF
    // of the same name is not mistaken for the new one.
    const bool known = std::any_of(pending.known_before.begin(), pending.known_before.end(),
                                   [&](const std::string& name) { return names_equal(name, driver.published_name); });
    // A driver listed without an original name never matches. The first match in listing order
    // wins, and the pointer returned leads into `listed`.
    if (!known && driver.original_name && names_equal(*driver.original_name, pending.original_name)) return &driver;
  }
  return nullptr;
}

}  // namespace

RecordedDriver RecordedDriver::of(const TempDriver& listed, std::optional<std::string> instance_id,
                                  std::optional<std::string> install_id) {
  // The values are matched to the members by position, so this list must keep the order in which
  // RecordedDriver declares them; listing() has the same tie to TempDriver.
  return {listed.published_name,  listed.original_name,  listed.provider_name, listed.class_name,
          listed.class_guid,      listed.driver_version, listed.signer_name,   listed.is_tovix,
          std::move(instance_id), std::move(install_id)};
}

TempDriver RecordedDriver::listing() const {
  return {published_name, original_name, provider_name, class_name, class_guid, driver_version, signer_name, is_tovix};
}

std::vector<RecordedDriver> load(const Facilities& facilities) {
  return load_file<RecordedDriver>(facilities, kRecordFileName, "install record");
}

// Example: with oem4.inf recorded from one provider, a listing of oem4.inf from another provider
// has the same name but fails same_listing, so it is not ours.
bool is_recorded(const std::vector<RecordedDriver>& record, const TempDriver& listed) {
  return std::any_of(record.begin(), record.end(), [&](const RecordedDriver& entry) {
    if (!names_equal(entry.published_name, listed.published_name)) return false;
    // Recorded without its listing: the name is all there is to go by.
    if (!entry.is_tovix) return true;
    return same_listing(entry.listing(), listed);
  });
}

std::optional<RecordedDriver> entry_of(const Facilities& facilities, std::string_view published_name) {
  for (auto& entry : load(facilities))
    if (names_equal(entry.published_name, published_name)) return std::move(entry);
  return std::nullopt;
}

void remember(Facilities& facilities, TempDriver listed, std::optional<std::string> instance_id,
              std::optional<std::string> install_id) {
  // is_recorded compares the listed values only for entries with this mark; without it the entry
  // would match on its name alone.
  listed.is_tovix = true;  // marks an entry that carries its listing
  auto entry = RecordedDriver::of(listed, std::move(instance_id), std::move(install_id));
  update_record(facilities, [&](std::vector<RecordedDriver>& record) {
    // The store reuses published names, so an older entry of the same name describes a package
    // that is gone and gives way to the new one.
    std::erase_if(record, [&](const RecordedDriver& e) { return names_equal(e.published_name, entry.published_name); });
    record.push_back(entry);
    return true;
  });
}

void forget(Facilities& facilities, std::string_view published_name) {
  update_record(facilities, [&](std::vector<RecordedDriver>& record) {
    // Answering false when nothing was erased spares the file a rewrite.
    return std::erase_if(record,
                         [&](const RecordedDriver& e) { return names_equal(e.published_name, published_name); }) > 0;
  });
}

Result<void> intend(Facilities& facilities, PendingInstall pending) {
  return update_pending(facilities, [&](std::vector<PendingInstall>& all) {
    // An earlier version's entry of the interface (no id) is replaced too, as that version replaced it.
    std::erase_if(all, [&](const PendingInstall& p) {
      // Entries with different ids stay side by side even for one interface. With add-1 and an
      // entry without id pending for X, intending add-2 for X removes only the one without id and
      // leaves add-1 to be settled.
      return (pending.install_id && p.install_id == pending.install_id) ||
             (!p.install_id && p.instance_id == pending.instance_id);
    });
    all.push_back(pending);
    return true;
  });
}

bool is_pending(const Facilities& facilities, std::string_view instance_id) {
  const auto all = load_pending(facilities);
  return std::any_of(all.begin(), all.end(), [&](const PendingInstall& p) { return p.instance_id == instance_id; });
}

// The listing should be taken after the install in question, since a pending entry with no new
// package in it is passed over and stays pending.
std::vector<SettledInstall> settle(Facilities& facilities, std::vector<TempDriver>& listed) {
  std::vector<SettledInstall> settled;
  const auto all = load_pending(facilities);
  if (all.empty()) return settled;
  const auto record = load(facilities);
  for (const auto& pending : all) {
    const TempDriver* added = added_by(pending, listed);
    if (added == nullptr) continue;
    // Reported even when the driver was recorded earlier, so that a caller can still hand the
    // result to drop_pending_of after a repeated settle.
    settled.push_back({pending.instance_id, added->published_name, pending.install_id});
    // Skipping drivers already recorded keeps a second settle from rewriting the record. If the
    // write fails, the driver is still marked in `listed` below, for this run.
    if (!is_recorded(record, *added)) remember(facilities, *added, pending.instance_id, pending.install_id);
    // Only the flag changes, never the vector's size, so `added`, which points into it, stays
    // valid.
    for (auto& driver : listed)
      if (names_equal(driver.published_name, added->published_name)) driver.is_tovix = true;
  }
  return settled;
}

void drop_pending(Facilities& facilities, std::string_view instance_id) {
  update_pending_logged(facilities, [&](std::vector<PendingInstall>& all) {
    return std::erase_if(all, [&](const PendingInstall& p) { return p.instance_id == instance_id; }) > 0;
  });
}

void drop_pending_install(Facilities& facilities, std::string_view install_id) {
  update_pending_logged(facilities, [&](std::vector<PendingInstall>& all) {
    // An entry without an id never equals a given id, so entries of earlier versions are left
    // alone here.
    return std::erase_if(all, [&](const PendingInstall& p) { return p.install_id == install_id; }) > 0;
  });
}

void drop_pending_of(Facilities& facilities, const std::vector<SettledInstall>& settled,
                     std::string_view published_name) {
  for (const auto& s : settled) {
    if (!names_equal(s.published_name, published_name)) continue;
    // The id is preferred because it names one add; dropping by interface would also take other
    // adds still pending for the same interface. That wider drop is used only for entries that
    // have no id.
    if (s.install_id)
      drop_pending_install(facilities, *s.install_id);
    else
      drop_pending(facilities, s.instance_id);
  }
}

}  // namespace tovix::driver_helper::install_record
