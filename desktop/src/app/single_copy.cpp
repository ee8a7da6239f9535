/*
 * Turns the outcome of claiming the data folder's place into a startup decision: an exit status,
 * or none to carry on. `place` is filled only when the claim is won, so a caller that gets none
 * back may still have an empty `place`.
 */
#include "app/single_copy.hpp"

#include <chrono>
#include <cstdio>

namespace tovix_lib {

namespace {

// Long enough for a running copy that is still starting, or ending, to answer or let go.
constexpr std::chrono::milliseconds kRunningCopyWait{10'000};

void say(const std::string& text) {
  std::fprintf(stderr, "tovix: %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace

std::optional<int> claim_or_hand_over(const std::optional<std::filesystem::path>& app_data,
                                      std::unique_ptr<tovix::platform::InstancePlace>& place) {
  if (!app_data) return std::nullopt;
  auto claim = tovix::platform::claim_instance(*app_data, kShowMainWindowRequest, kRunningCopyWait);
  if (!claim) {
    // Only this error ends the start, with 1: another copy holds the place but stays silent. After
    // other errors nobody is known to be running, so refusing to start would lock the user out.
    if (claim.error().code == "instance_not_answering") {
      say("a copy of Tovix is already running but does not answer: " + claim.error().message);
      return 1;
    }
    say("cannot tell whether another copy runs, starting anyway: " + claim.error().message);
    return std::nullopt;
  }
  if (std::holds_alternative<tovix::platform::HandedOver>(*claim)) {
    say("Tovix is already running; its window was brought forward");
    return 0;
  }
  place = std::move(std::get<std::unique_ptr<tovix::platform::InstancePlace>>(*claim));
  return std::nullopt;
}

}  // namespace tovix_lib
