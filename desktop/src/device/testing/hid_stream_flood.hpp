#pragma once
// The ways another local user floods the HID stream, one after another in the test and the bench that count how
// many of the page's writers still attach under each.

#include <string>
#include <vector>

#include "local_flood.hpp"

namespace tovix_lib::testing {

// `upgrade_host` is the Host of the upgrade requests that carry no token.
inline std::vector<tovix::testing::FloodMode> stream_flood_modes(const std::string& upgrade_host) {
  const std::string upgrade = tovix::testing::upgrade_request(upgrade_host, "/hid", "");
  return {
      {"silent connections", ""},
      {"upgrades without a token", upgrade},
      {"wrong tokens", upgrade + tovix::testing::client_text_frame("not-the-token"), true},
      {"wrong tokens in the upgrade",
       tovix::testing::upgrade_request("127.0.0.1", "/hid", "", "tovix-hid, tovix-token.guess"), true},
      {"churned one-byte connections", "G", true},
  };
}

}  // namespace tovix_lib::testing
