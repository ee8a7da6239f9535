#pragma once
// The editor's unsaved edits, kept beside the program while the person edits and as the program is ended from
// outside (SIGTERM, the session's logout), so that the next start finds them and offers them back. The page gives
// each profile's edits as its own text and gets the same text back; nothing here reads it.
//
// "unsaved-edits/unsaved-edits.json" in the application-data folder:
// {"version":1,"profiles":{PROFILE_ID: {"keptAt": RFC 3339 time, "edits": TEXT}}}.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "tovix/base/error.hpp"
#include "tovix/shell/invocation.hpp"

namespace tovix_lib::unsaved_edits {

struct Kept {
  std::string kept_at;
  std::string edits;
};

// Profile id to its kept edits.
using Store = std::map<std::string, Kept>;

// The store in `dir` (empty when there is no file). "unsaved_edits_unreadable" when the file holds no store.
tovix::Result<Store> load(const std::filesystem::path& dir);

// Keeps `edits` for `profile_id` in `dir`, or with none drops what was kept for it, under the folder's lock, over
// the store read afresh. An unreadable file is set aside, never written over. "unsaved_edits_write_failed".
tovix::Result<void> change(const std::filesystem::path& dir, const std::string& profile_id,
                           std::optional<std::string> edits);

// The folder of the store in the program's application-data folder.
std::filesystem::path store_dir(const std::filesystem::path& app_data);

// `unsaved_edits_keep` {"profileId": text, "edits": text} → null.
void unsaved_edits_keep(tovix::shell::Invocation call);

// `unsaved_edits_drop` {"profileId": text} → null; nothing kept for it is no failure.
void unsaved_edits_drop(tovix::shell::Invocation call);

// `unsaved_edits_read` (no arguments) → {"profiles": {PROFILE_ID: {"keptAt", "edits"}}}, empty when nothing is
// kept or the store cannot be read.
void unsaved_edits_read(tovix::shell::Invocation call);

}  // namespace tovix_lib::unsaved_edits
