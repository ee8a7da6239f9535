/*
 * Works out the program's data folders from an injected environment lookup, guards the
 * installation folder with a lock, and copies an earlier journal into the present one. The roaming
 * root leads to the application folder, from which the log, lock and journal folders derive. Path
 * functions only compute; folders are made by the privacy, lock and adoption steps.
 */
#include "command/app_paths.hpp"

#include <system_error>

#include "tovix/base/json_write.hpp"
#include "tovix/base/path_text.hpp"
#include "tovix/base/private_files.hpp"
#include "tovix/base/store_file.hpp"
#include "tovix/base/this_process.hpp"
#include "tovix/platform/private_folder.hpp"
#include "tovix/platform/user_folders.hpp"

namespace tovix_lib {

namespace fs = std::filesystem;

namespace {

fs::path temp_dir() {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : dir;
}

bool adoptable_name(const std::string& name) {
  if (!tovix::json::is_utf8(name)) return false;  // not Unicode text
  if (name == "driver-events.jsonl") return true;
  // Both ends must match: export-1.json passes, export-1.json.bak does not.
  return name.starts_with("export-") && name.ends_with(".json");
}

}  // namespace

void make_app_data_private(const fs::path& app_data) { tovix::platform::keep_folder_to_user(app_data); }

EnvLookup process_env() {
  // In UTF-8 on every system: the C library's narrow view of Windows' environment speaks the ANSI code page.
  return [](const std::string& name) { return tovix::environment_variable(name); };
}

std::optional<fs::path> roaming_data_root(const EnvLookup& env) {
  if (auto appdata = env("APPDATA")) return tovix::path_from_text(*appdata);
  return tovix::platform::system_data_folder(tovix::platform::DataFolder::roaming, env);
}

std::optional<fs::path> local_data_root(const EnvLookup& env) {
  // An empty value counts as unset and falls through to the system's folder.
  if (auto local = env("LOCALAPPDATA"); local && !local->empty()) return tovix::path_from_text(*local);
  return tovix::platform::system_data_folder(tovix::platform::DataFolder::local, env);
}

std::optional<fs::path> app_data_dir(const EnvLookup& env) {
  auto root = roaming_data_root(env);
  if (!root) return std::nullopt;
  return *root / kAppIdentifier;
}

fs::path log_dir(const fs::path& app_data) { return app_data / "logs"; }

tovix::Result<std::shared_ptr<void>> lock_installation(const fs::path& app_data) {
  // Comes first, so the data folder is already restricted when the lock's folder is made inside
  // it.
  make_app_data_private(app_data);
  const fs::path folder = app_data / "installation";
  (void)tovix::make_private_folder(folder);  // there already: the lock below tells
  auto lock = tovix::store::FolderLock::acquire(folder);
  if (!lock) return std::unexpected(lock.error());
  // The shared pointer remembers the real type's deleter even as void, so dropping the last copy
  // destroys the FolderLock.
  return std::static_pointer_cast<void>(std::make_shared<tovix::store::FolderLock>(std::move(*lock)));
}

fs::path journal_dir(const std::optional<fs::path>& app_data) {
  return (app_data ? *app_data : temp_dir()) / "diagnostics";
}

fs::path earlier_journal_dir(const EnvLookup& env) {
  fs::path base = temp_dir();
  // Order decides: with LOCALAPPDATA unset and both others set, APPDATA wins and HOME is not
  // asked.
  for (const char* name : {"LOCALAPPDATA", "APPDATA", "HOME"}) {
    if (auto value = env(name)) {
      base = *value;
      break;
    }
  }
  return base / "Tovix" / "diagnostics";
}

void adopt_earlier_journal(const fs::path& earlier, const fs::path& journal) {
  if (earlier == journal) return;  // path equality compares component by component
  std::error_code ec;
  // Checked before anything is created, so without an earlier folder no journal folder appears.
  if (!fs::is_directory(earlier, ec)) return;
  fs::create_directories(journal, ec);
  if (ec) return;
  fs::directory_iterator entries(earlier, ec);
  if (ec) return;
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& entry = *entries;
    const std::string name = entry.path().filename().string();
    if (!adoptable_name(name) || !entry.is_regular_file(ec)) continue;
    // copy_options::none refuses to overwrite, so a file already in the journal folder is kept.
    std::error_code copy_ec;
    // The result goes into its own code, which is not read: one file that cannot be copied does
    // not stop the rest.
    fs::copy_file(entry.path(), journal / name, fs::copy_options::none, copy_ec);
  }
}

}  // namespace tovix_lib
