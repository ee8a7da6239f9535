/*
 * Writes, reads and removes recovery points as JSON, and settles which folder they live in.
 * save_state turns a SavedState into text through encode_state and writes it inside a folder it
 * has opened or made; load_state goes the reverse way. The default folder comes from environment
 * variables, while a folder named by the caller has to pass checks on its text and again when it
 * is opened.
 */
#include "recovery_state.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "tovix/base/path_text.hpp"
#include "tovix/base/this_process.hpp"
#include "tovix/base/error.hpp"
#include "safe_file.hpp"
#include "tovix/base/json.hpp"

namespace tovix::driver_helper::recovery_state {
namespace {

namespace fs = std::filesystem;

}  // namespace

namespace detail {

// out is set only when the value is a string that parses; otherwise it is left as it was.
json::Status read_saved_at(const json::Value& v, const json::ReadContext& c, DateTime& out) {
  if (!v.is_string()) return std::unexpected(c.invalid_type(v, "an ISO 8601 date-time with offset"));
  auto parsed = parse_iso8601(v.as_string());
  if (!parsed) return std::unexpected(c.error(parsed.error().message, v));
  out = *parsed;
  return {};
}

// encode_state checks beforehand that the time has a text form.
void write_saved_at(json::Writer& w, const DateTime& t) { w.string(iso8601_extended(t).value_or("")); }

}  // namespace detail

namespace {

std::optional<std::string> variable(const char* name) { return environment_variable(name); }

std::optional<fs::path> data_home() {
  if (auto local = variable("LOCALAPPDATA")) return path_from_text(*local);
  if (auto roaming = variable("APPDATA")) return path_from_text(*roaming);
  return user_data_home();
}

Result<Folder> create_dirs(const fs::path& dir, PathOrigin origin) {
  auto folder = open_folder(dir, Create::missing, origin);
  if (!folder)
    return fail("state_io", fmt::format("create_dir_all {}: {}", dir.string(), os_error_text(folder.error())));
  return std::move(*folder);
}

}  // namespace

// A variable that is set but empty counts as not set, so the search goes on to HOME; with
// HOME=/home/u the result is /home/u/.local/share.
std::optional<fs::path> user_data_home() {
  if (auto xdg = variable("XDG_DATA_HOME"); xdg && !xdg->empty()) return path_from_text(*xdg);
  if (auto home = variable("HOME"); home && !home->empty()) return path_from_text(*home) / ".local" / "share";
  return std::nullopt;
}

Result<fs::path> state_dir() {
  auto home = data_home();
  if (!home) return fail("no_appdata", "LOCALAPPDATA / APPDATA not set");
  fs::path dir = *home / "Tovix" / "driver-helper";
  if (auto made = create_dirs(dir, PathOrigin::own); !made) return std::unexpected(made.error());
  return dir;
}

Result<fs::path> state_dir(const std::optional<std::string>& named) {
  if (!named) return state_dir();
  fs::path dir(*named);
  const auto refused = [&] {
    return fail("state_dir_refused",
                fmt::format("state folder {} must be an absolute Tovix/driver-helper folder of the user who asked, "
                            "reached through no link",
                            *named));
  };
  // These tests look at the text alone, before the disk is touched. A path such as
  // /home/u/x/../Tovix/driver-helper differs from its normal form and is refused, and so is one
  // with a trailing separator, which has no file name.
  if (!dir.is_absolute() || dir.lexically_normal() != dir || !dir.has_filename()) return refused();
  const fs::path parent = dir.parent_path();
  if (dir.filename() != "driver-helper" || parent.filename() != "Tovix") return refused();
  // Walked without following links: one in the way, or a folder of another user, is refused; nothing is made
  // inside a folder that is not the requester's.
  auto made = open_folder(dir, Create::missing, PathOrigin::caller, Links::refused);
  // Only a link on the way or a folder of another user counts as a refusal; other faults, such as
  // a full disk, are reported as "state_io" with the system's text.
  if (!made && (made.error() == std::errc::too_many_symbolic_link_levels || made.error() == not_the_requesters())) {
    return refused();
  }
  if (!made) return fail("state_io", fmt::format("create_dir_all {}: {}", dir.string(), os_error_text(made.error())));
  return dir;
}

Result<std::string> encode_state(const SavedState& state) {
  // write_saved_at cannot report a failure, so a time without a text form has to be caught here,
  // before the JSON is built.
  if (auto text = iso8601_extended(state.saved_at); !text) return fail("state_encode", text.error().message);
  return json::to_text(state, json::Style::pretty);
}

Result<void> save_state(const SavedState& state, const fs::path& path, PathOrigin origin) {
  auto folder = create_dirs(path.parent_path(), origin);  // a bare file name: the working folder
  if (!folder) return std::unexpected(folder.error());
  auto text = encode_state(state);
  if (!text) return std::unexpected(text.error());
  if (auto error = write_file(*folder, path_text(path.filename()), *text)) {
    return fail("state_io", fmt::format("write {}: {}", path.string(), os_error_text(error)));
  }
  return {};
}

Result<SavedState> load_state(const fs::path& path, PathOrigin origin) {
  auto text = read_file_at(path, origin);
  if (!text) return fail("state_missing", fmt::format("read {}: {}", path.string(), os_error_text(text.error())));
  // Checked before parsing, so bytes that are not UTF-8 give "state_missing" and not
  // "state_decode".
  if (!json::is_utf8(*text)) {
    return fail("state_missing", fmt::format("read {}: stream did not contain valid UTF-8", path.string()));
  }
  auto state = json::from_text<SavedState>(*text);
  if (!state) return std::unexpected(state.error().to_error("state_decode"));
  return std::move(*state);
}

bool remove_state_dir(const fs::path& dir, PathOrigin origin) {
  auto parent = open_folder(dir.parent_path(), Create::no, origin);
  // Without its parent the folder cannot exist, so that counts as removed; another failure to open
  // the parent gives false.
  if (!parent) return parent.error() == std::errc::no_such_file_or_directory;
  return !remove_tree(*parent, path_text(dir.filename()));
}

}  // namespace tovix::driver_helper::recovery_state
