#pragma once
// What the LAN upload server shares with the upload commands: the live upload tokens and the listening port, under
// one mutex that is held only for the short map and port operations.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tovix/base/clock.hpp"

namespace tovix_lib::lan_upload {

inline constexpr std::chrono::seconds kTokenLifetime{900};

class LanUploadState {
 public:
  explicit LanUploadState(std::shared_ptr<const tovix::Clock> clock = tovix::shared_system_clock())
      : clock_(std::move(clock)) {}

  // Prunes the expired tokens, then answers whether `token` is live. Every live token is compared in full.
  bool token_valid(std::string_view token);
  // Prunes the expired tokens, then records `token` until now + the token lifetime.
  void issue(std::string token);
  // Removes `token` when it is there; no pruning.
  void revoke(std::string_view token);

  std::optional<std::uint16_t> port();
  void set_port(std::uint16_t port);

 private:
  void prune_locked(tovix::Clock::time_point now);

  std::shared_ptr<const tovix::Clock> clock_;
  std::mutex lock_;  // guards tokens_ and port_
  std::map<std::string, tovix::Clock::time_point, std::less<>> tokens_;
  std::optional<std::uint16_t> port_;
};

}  // namespace tovix_lib::lan_upload
