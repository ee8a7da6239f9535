/*
 * Builds a list of possible APK paths in order of preference and returns the first whose file
 * begins with the ZIP signature.
 */
#include "basemaps/lan_apk.hpp"

#include <array>
#include <fstream>
#include <vector>

namespace tovix_lib::lan_upload {
namespace {

bool starts_as_zip(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<char, 4> head{};
  // A missing file or one of fewer than four bytes fails the read, so it is passed over like a
  // wrong signature.
  return in.read(head.data(), head.size()) && head == std::array<char, 4>{'P', 'K', '\x03', '\x04'};
}

}  // namespace

std::optional<std::filesystem::path> resolve_apk_path(const EnvLookup& env, const ResourceRoots& roots) {
  std::vector<std::filesystem::path> candidates;
  if (auto named = env("TOVIX_APK_PATH")) candidates.emplace_back(*named);
  for (const auto& root : {roots.resource_dir, roots.executable_dir})
    if (root) candidates.push_back(*root / "resources" / "tovix.apk");
  // A bad file at the named path does not end the search.
  for (const auto& candidate : candidates)
    if (starts_as_zip(candidate)) return candidate;
  return std::nullopt;
}

std::optional<std::filesystem::path> program_apk_path() {
  return resolve_apk_path(process_env(), program_resource_roots());
}

}  // namespace tovix_lib::lan_upload
