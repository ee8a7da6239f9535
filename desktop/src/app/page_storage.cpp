/*
 * Keeps the pages' settings in one JSON file and hands them to a page in two ways, as the answer
 * of a command and as a script in the head of the served page. Both ways of reading go through
 * read_answer, which folds a failed load into null. A write is checked by entries_of first and
 * then passes to change, which loads, merges and replaces the file while it holds the folder's
 * lock; its failure travels back as a result for the command to answer with.
 */
#include "app/page_storage.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "command/app_paths.hpp"
#include "command/command_args.hpp"
#include "command/command_error.hpp"
#include "tovix/base/json.hpp"
#include "tovix/base/store_file.hpp"
#include "tovix/base/time_text.hpp"

namespace tovix_lib::page_storage {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kVersion = 1;

// The entries of a store's or a page's object: non-empty keys, text or null values.
tovix::Result<Entries> entries_of(const nlohmann::json& object, std::string_view what) {
  if (!object.is_object()) return tovix::fail("invalid", std::string(what) + " is not an object");
  Entries entries;
  for (const auto& [key, value] : object.items()) {
    if (key.empty()) return tovix::fail("invalid", std::string(what) + " holds an empty key");
    if (value.is_null()) {
      entries[key] = std::nullopt;
    } else if (value.is_string()) {
      entries[key] = value.get<std::string>();
    } else {
      // One bad member refuses the whole object, so a write of {"a":"1","b":3} changes neither
      // key.
      return tovix::fail("invalid", std::string(what) + " member " + key + " is neither text nor null");
    }
  }
  return entries;
}

nlohmann::json to_json(const Entries& entries) {
  // Starting from object() makes an empty map come out as {}; a default-constructed value would be
  // written as null.
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : entries) object[key] = value ? nlohmann::json(*value) : nlohmann::json(nullptr);
  return object;
}

std::optional<fs::path> folder_or_reject(tovix::shell::Invocation& call) {
  auto dir = app_data_dir(process_env());
  // The call is answered here, so a caller that gets none must return without answering again.
  if (!dir) {
    reject(call.reply, tovix::Error{"page_storage_no_app_data_dir", "no application data folder is known"});
    return std::nullopt;
  }
  return dir;
}

}  // namespace

tovix::Result<std::optional<Entries>> load(const fs::path& dir) {
  auto text = tovix::store::read_whole_file(dir / kStoreFile);
  if (!text) {
    // A missing file is the normal state before the first write, so it counts as success and
    // change has nothing to set aside.
    if (text.error().code == "not_found") return std::optional<Entries>{};
    return tovix::fail("page_storage_unreadable", text.error().message);
  }
  auto read = tovix::json::from_text<nlohmann::json>(*text);
  // The object test must come first, because operator[] with a text key throws on an array. A
  // missing version reads as null, which differs from kVersion and is refused too.
  if (!read || !read->is_object() || !read->contains("entries") || (*read)["version"] != kVersion)
    return tovix::fail("page_storage_unreadable", (dir / kStoreFile).string() + " holds no page storage");
  auto entries = entries_of((*read)["entries"], "entries");
  if (!entries) return tovix::fail("page_storage_unreadable", entries.error().message);
  return std::optional<Entries>(std::move(*entries));
}

tovix::Result<void> change(const fs::path& dir, const Entries& changes) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return tovix::fail("page_storage_write_failed", ec.message());
  // The folder has to exist before it can be locked. The lock is a local that lives to the end of
  // the function, so the load, the merge and the replacement all happen under it.
  auto held = tovix::store::FolderLock::acquire(dir);
  if (!held) return tovix::fail("page_storage_write_failed", held.error().message);
  auto loaded = load(dir);
  Entries entries;
  if (loaded && *loaded) {
    entries = std::move(**loaded);
  } else if (!loaded) {
    // Set aside, never written over: what it still holds may be read by hand.
    const fs::path file = dir / kStoreFile;
    fs::rename(file, file.string() + ".unreadable-" + tovix::utc_compact_stamp(tovix::system_clock().wall_now()), ec);
  }
  for (const auto& [key, value] : changes) entries[key] = value;
  // The ordered type keeps "version" ahead of "entries"; the plain one would sort them the other
  // way round.
  nlohmann::ordered_json store = {{"version", kVersion}, {"entries", to_json(entries)}};
  if (auto written = tovix::store::replace_file(*held, dir / kStoreFile, store.dump(2)); !written)
    return tovix::fail("page_storage_write_failed", written.error().message);
  return {};
}

namespace {

// The answer of `page_storage_read` for `dir`. An unreadable store reads as none: the page goes on from its own
// storage, whose first write sets the file aside.
std::string read_answer(const fs::path& dir) {
  auto loaded = load(dir);
  if (!loaded || !*loaded) return "null";
  return nlohmann::json{{"entries", to_json(**loaded)}}.dump();
}

}  // namespace

std::string page_head_markup(const fs::path& dir) {
  std::string script = "<script>window.__tovixPageStorage=";
  for (const char c : read_answer(dir)) {
    if (c == '<')
      script += "\\u003c";
    else
      script += c;
  }
  return script + ";</script>";
}

std::string served_page_head() {
  auto dir = app_data_dir(process_env());
  return dir ? page_head_markup(*dir) : std::string();
}

void page_storage_read(tovix::shell::Invocation call) {
  const auto dir = folder_or_reject(call);
  if (!dir) return;
  call.reply.resolve(read_answer(*dir));
}

void page_storage_write(tovix::shell::Invocation call) {
  auto args = read_args(call, Arg<nlohmann::json>{"changes"});
  if (!args) return;
  // The changes are checked before the folder is looked up, so malformed arguments are reported as
  // such even when no folder is known.
  auto changes = entries_of(std::get<0>(*args), "changes");
  if (!changes)
    return reject(call.reply,
                  tovix::Error{kInvalidArgs, invalid_args_text(call.command, "changes", changes.error().message)});
  const auto dir = folder_or_reject(call);
  if (!dir) return;
  answer(call.reply, change(*dir, *changes));
}

}  // namespace tovix_lib::page_storage
