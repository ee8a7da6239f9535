#pragma once
// A fake driver store's folder: another vendor's package it holds before a test, and what it shows after a run:
// the tool's command lines in the order they came (calls.jsonl), and the published INFs it holds.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovix::driver_helper::testing {

// Another vendor's driver for the phone's MTP interface, published as oem1.inf, which nothing may remove: its
// record (both fake stores' form) and its INF.
inline nlohmann::json other_vendors_mtp_entry() {
  return {{"published_name", "oem1.inf"},
          {"original_name", "contoso_mtp.inf"},
          {"provider_name", "Contoso"},
          {"class_name", "WPD"},
          {"class_guid", "{EEC5AD98-8080-425F-922A-DABF3DE3F69A}"},
          {"driver_version", "05/05/2025 2.0.0.0"},
          {"signer_name", "Contoso Signing"},
          {"hardware_ids", nlohmann::json::array()}};
}
inline constexpr const char* kOtherVendorsMtpInf = "; Contoso MTP driver\n";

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
