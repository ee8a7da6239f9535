#pragma once
// What a fake driver store's folder shows after a run: the tool's command lines in the order they came
// (calls.jsonl), and the published INFs it holds.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovix::driver_helper::testing {

inline std::vector<nlohmann::json> store_calls(const std::filesystem::path& store) {
  std::vector<nlohmann::json> out;
  std::ifstream in(store / "calls.jsonl");
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

inline std::vector<std::string> published_infs(const std::filesystem::path& store) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(store)) {
    if (e.path().extension() == ".inf") names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tovix::driver_helper::testing
