#pragma once
// The package key of a temporary WinUSB driver package: "drv_" and 32 lowercase hexadecimal digits derived from the
// target interface's dossier. Dossiers that agree in template version, operating system, architecture and hardware
// id give the same key, whatever else they hold; the key names the package's cache and staging folders.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tovix::drivers {

inline constexpr std::string_view kDefaultTemplateVersion = "tovix-driver-temp-v1";

// The text that is hashed: template version, "os-arch", upper-cased hardware id and the two fixed INF lines,
// joined with "|". Empty when the dossier names no hardware id.
std::string package_key_text(const nlohmann::json& dossier);

// "drv_" + the first 32 hex digits of SHA-256(key text); empty when the dossier names no hardware id.
std::string package_key(const nlohmann::json& dossier);

// True when `piece` is `prefix` (byte for byte) followed by exactly `digits` hexadecimal digits of either case.
bool is_hex_component(std::string_view piece, std::string_view prefix, std::size_t digits);

}  // namespace tovix::drivers
