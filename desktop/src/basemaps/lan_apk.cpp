#include "basemaps/lan_apk.hpp"

#include <array>
#include <fstream>
#include <system_error>
#include <vector>

namespace tovix_lib::lan_upload {
namespace {

bool starts_as_zip(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<char, 4> head{};
  return in.read(head.data(), head.size()) && head == std::array<char, 4>{'P', 'K', '\x03', '\x04'};
}

}  // namespace

std::optional<std::filesystem::path> resolve_apk_path(const EnvLookup& env,
                                                      const std::optional<std::filesystem::path>& executable) {
  std::vector<std::filesystem::path> candidates;
  if (auto named = env("TOVIX_APK_PATH")) candidates.emplace_back(*named);
  if (executable) {
    for (auto dir = executable->parent_path(); !dir.empty(); dir = dir.parent_path()) {
      candidates.push_back(dir / "resources" / "tovix.apk");
      if (dir == dir.root_path()) break;
    }
  }
  for (const auto& candidate : candidates)
    if (starts_as_zip(candidate)) return candidate;
  return std::nullopt;
}

std::optional<std::filesystem::path> program_apk_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return resolve_apk_path(process_env(), ec ? std::nullopt : std::optional(exe));
}

}  // namespace tovix_lib::lan_upload
