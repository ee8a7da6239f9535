/*
 * Turns a driver dossier into a short, repeatable package key. package_key_text picks out the
 * version, system, architecture and hardware id, evens out their spelling and joins them with a
 * fixed tail; package_key hashes that text. Without a hardware id both give an empty string, which
 * callers must treat as no key. is_hex_component is a separate check for pieces such as
 * "VID_18d1".
 */
#include "tovix/core/drivers/package_key.hpp"

#include <algorithm>

#include "tovix/base/ascii.hpp"
#include "tovix/base/unicode_space.hpp"
#include "tovix/core/api/signing.hpp"

namespace tovix::drivers {
namespace {

// The trimmed string at dossier[parent][key] (or dossier[key] when `parent` is empty); empty when it is absent,
// not a string, or hangs below something that is no object.
std::string trimmed_member(const nlohmann::json& dossier, std::string_view parent, std::string_view key) {
  const nlohmann::json* node = &dossier;
  for (std::string_view step : {parent, key}) {
    if (step.empty()) continue;
    if (!node->is_object()) return {};
    const auto found = node->find(step);
    if (found == node->end()) return {};
    node = &*found;
  }
  if (!node->is_string()) return {};
  return std::string(unicode::trim_space(node->get_ref<const std::string&>()));
}

std::string or_default(std::string value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : std::move(value);
}

}  // namespace

std::string package_key_text(const nlohmann::json& dossier) {
  const std::string hardware_id = ascii::upper(trimmed_member(dossier, "target", "hardware_id"));
  if (hardware_id.empty()) return {};
  // The version is trimmed but keeps its case, unlike the other parts, so "V2" and "v2" give
  // different keys.
  const std::string version = or_default(trimmed_member(dossier, "", "template_version"), kDefaultTemplateVersion);
  std::string os = or_default(ascii::lower(trimmed_member(dossier, "os", "name")), "windows");
  // Runs after the default is filled in, so a missing name, "Windows" and "win" all end as "win".
  if (os == "windows") os = "win";
  const std::string arch = or_default(ascii::lower(trimmed_member(dossier, "os", "arch")), "amd64");
  // Every character here goes into the hash, so any change to the order, separators or fixed tail
  // changes all keys.
  return version + "|" + os + "-" + arch + "|" + hardware_id +
         "|DriverVer=05/17/2026,1.0.0.0|CatalogFile=tovix_temp_driver.cat";
}

std::string package_key(const nlohmann::json& dossier) {
  const std::string text = package_key_text(dossier);
  if (text.empty()) return {};
  // The key has 36 characters: the prefix of 4 and the first 32 hex digits, which are 128 bits of
  // the digest.
  return "drv_" + api::signing::sha256_hex(text).substr(0, 32);
}

// The prefix must match in case, while the digits may have either. The length must be exact: with
// "VID_" and 4, "VID_18D" is too short.
bool is_hex_component(std::string_view piece, std::string_view prefix, std::size_t digits) {
  if (!piece.starts_with(prefix)) return false;
  const std::string_view rest = piece.substr(prefix.size());
  return rest.size() == digits && std::all_of(rest.begin(), rest.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace tovix::drivers
