/*
 * Switches three settings off in a browser profile by reading its preferences, changing them in
 * memory and replacing the file. One folder lock spans the whole sequence, so another holder of
 * that lock cannot write between the read and the replacement.
 */
#include "browser_preferences.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "tovix/base/store_file.hpp"

namespace tovix::shell {

namespace fs = std::filesystem;

Result<void> keep_browser_prompts_away(const fs::path& profile) {
  const fs::path folder = profile / "Default";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("browser_preferences_failed", "cannot create " + folder.string() + ": " + ec.message());
  auto lock = tovix::store::FolderLock::acquire(folder);
  if (!lock) return fail("browser_preferences_failed", lock.error().message);
  const fs::path file = folder / "Preferences";

  // A file that is not there yet starts from this empty object; any other read error ends the call
  // before anything is written.
  nlohmann::json preferences = nlohmann::json::object();
  if (auto text = tovix::store::read_whole_file(file)) {
    // With exceptions off, malformed text yields a discarded value, which is_object() refuses just
    // as it refuses a valid `[]`.
    preferences = nlohmann::json::parse(*text, nullptr, false);
    if (!preferences.is_object())
      return fail("browser_preferences_unreadable", file.string() + " is not a JSON object; left as it is");
  } else if (text.error().code != "not_found") {
    return fail("browser_preferences_failed", text.error().message);
  }
  // The password manager's save bubble after a login, and its offer to fill one in.
  preferences["credentials_enable_service"] = false;
  auto& profile_section = preferences["profile"];
  // A missing key arrives as null and a value such as 3 would throw when indexed by name, so both
  // become an empty object; an existing object keeps its other members.
  if (!profile_section.is_object()) profile_section = nlohmann::json::object();
  profile_section["password_manager_enabled"] = false;
  // The translation bubble, besides the page's own "notranslate".
  auto& translate = preferences["translate"];
  if (!translate.is_object()) translate = nlohmann::json::object();
  translate["enabled"] = false;

  if (auto written = tovix::store::replace_file(*lock, file, preferences.dump()); !written)
    return fail("browser_preferences_failed", written.error().message);
  return {};
}

}  // namespace tovix::shell
