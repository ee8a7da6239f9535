/*
 * Holds the kept edits of all profiles in one JSON file. Keeping and dropping both go through
 * change(), which locks the folder, reads the file afresh, alters one entry and replaces the whole
 * file. The commands check their input and find the folder before touching the store; the
 * *_or_reject helpers answer the call themselves, so a command just returns when one gives none.
 */
#include "app/unsaved_edits.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "command/app_paths.hpp"
#include "command/command_args.hpp"
#include "command/command_error.hpp"
#include "tovix/base/clock.hpp"
#include "tovix/base/json.hpp"
#include "tovix/base/store_file.hpp"
#include "tovix/base/time_text.hpp"

namespace tovix_lib::unsaved_edits {

namespace {

namespace fs = std::filesystem;

// load() refuses a file with another version, so raising this makes the next change() set existing
// files aside.
constexpr std::uint64_t kVersion = 1;
constexpr const char* kStoreFile = "unsaved-edits.json";
// A profile's document with its pictures stays well below this.
constexpr std::size_t kMaxEdits = 32u << 20;
constexpr std::size_t kMaxProfileId = 256;

// One malformed entry fails the whole store instead of being skipped. Skipping it would let the
// next change() write the file back without it.
tovix::Result<Store> store_of(const nlohmann::json& profiles) {
  if (!profiles.is_object()) return tovix::fail("invalid", "profiles is not an object");
  Store store;
  for (const auto& [id, kept] : profiles.items()) {
    // contains() has to come before []: on a const JSON object, [] with a missing key is undefined
    // behaviour.
    if (!kept.is_object() || !kept.contains("keptAt") || !kept.contains("edits") || !kept["keptAt"].is_string() ||
        !kept["edits"].is_string())
      return tovix::fail("invalid", "profile " + id + " holds no kept edits");
    store[id] = Kept{kept["keptAt"].get<std::string>(), kept["edits"].get<std::string>()};
  }
  return store;
}

nlohmann::json to_json(const Store& store) {
  // Starts as an object so that an empty store is written as {} and not as null, which store_of()
  // would refuse.
  nlohmann::json profiles = nlohmann::json::object();
  for (const auto& [id, kept] : store) profiles[id] = {{"keptAt", kept.kept_at}, {"edits", kept.edits}};
  return profiles;
}

std::optional<fs::path> folder_or_reject(tovix::shell::Invocation& call) {
  auto dir = app_data_dir(process_env());
  if (!dir) {
    reject(call.reply, tovix::Error{"unsaved_edits_no_app_data_dir", "no application data folder is known"});
    return std::nullopt;
  }
  return store_dir(*dir);
}

std::optional<std::string> profile_id_or_reject(tovix::shell::Invocation& call, std::string id) {
  if (id.empty() || id.size() > kMaxProfileId) {
    reject(call.reply, tovix::Error{kInvalidArgs, invalid_args_text(call.command, "profileId",
                                                                    "a profile id is 1 to 256 characters")});
    return std::nullopt;
  }
  return id;
}

}  // namespace

fs::path store_dir(const fs::path& app_data) { return app_data / "unsaved-edits"; }

tovix::Result<Store> load(const fs::path& dir) {
  auto text = tovix::store::read_whole_file(dir / kStoreFile);
  if (!text) {
    // No file yet is the normal first use. Other read errors must stay errors, or change() would
    // take the store for empty and replace a file it could not read.
    if (text.error().code == "not_found") return Store{};
    return tovix::fail("unsaved_edits_unreadable", text.error().message);
  }
  auto read = tovix::json::from_text<nlohmann::json>(*text);
  // On this non-const document [] adds a missing "version" as null, which differs from kVersion,
  // so a file without one is refused as well.
  if (!read || !read->is_object() || !read->contains("profiles") || (*read)["version"] != kVersion)
    return tovix::fail("unsaved_edits_unreadable", (dir / kStoreFile).string() + " holds no kept edits");
  auto store = store_of((*read)["profiles"]);
  if (!store) return tovix::fail("unsaved_edits_unreadable", store.error().message);
  return store;
}

tovix::Result<void> change(const fs::path& dir, const std::string& profile_id, std::optional<std::string> edits) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return tovix::fail("unsaved_edits_write_failed", ec.message());
  // Held until the function returns, over both the read and the replacement. Without it two
  // writers could both read {p1}, add p2 and p3, and the later write would lose the other's entry.
  // The folder must exist before it can be locked.
  auto held = tovix::store::FolderLock::acquire(dir);
  if (!held) return tovix::fail("unsaved_edits_write_failed", held.error().message);
  auto loaded = load(dir);
  // Stays empty when load() fails, so the file written below then holds this change alone.
  Store store;
  const auto now = tovix::system_clock().wall_now();
  if (loaded) {
    store = std::move(*loaded);
  } else {
    // Set aside, never written over: what it still holds may be read by hand.
    const fs::path file = dir / kStoreFile;
    fs::rename(file, file.string() + ".unreadable-" + tovix::utc_compact_stamp(now), ec);
  }
  // Dropping an id that is not in a readable store ends without a write. After an unreadable file
  // the drop goes on, and an empty store is written.
  if (edits)
    store[profile_id] = Kept{tovix::rfc3339_utc(now, tovix::Fraction::micros), std::move(*edits)};
  else if (store.erase(profile_id) == 0 && loaded)
    return {};
  nlohmann::ordered_json file = {{"version", kVersion}, {"profiles", to_json(store)}};
  if (auto written = tovix::store::replace_file(*held, dir / kStoreFile, file.dump()); !written)
    return tovix::fail("unsaved_edits_write_failed", written.error().message);
  return {};
}

void unsaved_edits_keep(tovix::shell::Invocation call) {
  auto args = read_args(call, Arg<std::string>{"profileId"}, Arg<std::string>{"edits"});
  if (!args) return;
  auto id = profile_id_or_reject(call, std::get<0>(*args));
  if (!id) return;
  if (std::get<1>(*args).size() > kMaxEdits)
    return reject(call.reply, tovix::Error{kInvalidArgs, invalid_args_text(call.command, "edits", "too large")});
  const auto dir = folder_or_reject(call);
  if (!dir) return;
  answer(call.reply, change(*dir, *id, std::move(std::get<1>(*args))));
}

void unsaved_edits_drop(tovix::shell::Invocation call) {
  auto args = read_args(call, Arg<std::string>{"profileId"});
  if (!args) return;
  auto id = profile_id_or_reject(call, std::get<0>(*args));
  if (!id) return;
  const auto dir = folder_or_reject(call);
  if (!dir) return;
  answer(call.reply, change(*dir, *id, std::nullopt));
}

// Reads without changing anything: an unreadable file is answered as no edits and stays where it
// is until the next change().
void unsaved_edits_read(tovix::shell::Invocation call) {
  const auto dir = folder_or_reject(call);
  if (!dir) return;
  auto loaded = load(*dir);
  call.reply.resolve(nlohmann::json{{"profiles", loaded ? to_json(*loaded) : nlohmann::json::object()}}.dump());
}

}  // namespace tovix_lib::unsaved_edits
