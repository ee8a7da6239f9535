#pragma once
// The pages' settings kept beside the program rather than only in the browser: a page's local storage belongs to
// its origin, and the origin changes with the port the program serves on (another listener on the remembered port,
// a second instance). Every page loads this copy into its local storage before it boots and writes each change of a
// key through, so the settings survive a start on another port and a second instance sees them.
//
// "page-storage.json" in the application-data folder: {"version":1,"entries":{KEY: VALUE}}, keys and values as the
// page wrote them; a key the page removed stays as null, so that an origin that still holds it removes it too.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tovix/base/error.hpp"
#include "tovix/shell/invocation.hpp"

namespace tovix_lib::page_storage {

inline constexpr std::string_view kStoreFile = "page-storage.json";

// Key to value; none for a removed key.
using Entries = std::map<std::string, std::optional<std::string>>;

// The store in `dir`; none when there is no file yet. A file that cannot be read or holds no valid store is
// "page_storage_unreadable" (the next write sets it aside rather than over it).
tovix::Result<std::optional<Entries>> load(const std::filesystem::path& dir);

// Applies `changes` (a value sets, none removes) under the folder's lock, reading the store afresh, so that two
// windows or two instances changing different keys keep both changes. "page_storage_write_failed" with the
// system's text.
tovix::Result<void> change(const std::filesystem::path& dir, const Entries& changes);

// A script for the head of the page the program serves that sets `window.__tovixPageStorage` to what
// `page_storage_read` would answer for `dir`, so that the page lays its settings in without a round trip. Every "<"
// of the JSON is written \u003c: no text a page stored can end the script.
std::string page_head_markup(const std::filesystem::path& dir);

// `page_head_markup` of the program's application-data folder; empty when none is known (the page then asks).
std::string served_page_head();

// `page_storage_read` (no arguments) → {"entries": {KEY: VALUE or null}}, or null when nothing is stored yet.
void page_storage_read(tovix::shell::Invocation call);

// `page_storage_write` {"changes": {KEY: VALUE or null}} → null. A key is non-empty text; a value is text or null.
void page_storage_write(tovix::shell::Invocation call);

}  // namespace tovix_lib::page_storage
