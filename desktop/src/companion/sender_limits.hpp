#pragma once
// What a stranger on the network may cost the companion link. Every sender address (its IP, whatever its port) may
// send a few wrong pairing codes per pairing window, after which the short manual codes are no longer taken from
// it (a pairing token of 128 random bits cannot be guessed, so tokens stay open to it); all senders together may
// send a larger number, after which the manual codes are withdrawn for everyone. Each address also has a small
// budget per second of answers, judged handshakes and log lines, and all strangers together a larger one, so the
// socket amplifies nothing toward a forged sender and a flood costs the receiving thread little. The linked peer is
// never limited here.
//
// Not thread-safe: it lives in `inner` and is used under `inner_lock`.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "companion/peer_address.hpp"
#include "tovix/base/clock.hpp"

namespace tovix_lib::cursor_link {

struct SenderLimitsConfig {
  // Wrong codes one address may send per pairing window before manual codes are refused from it.
  std::uint32_t wrong_codes_per_address = 5;
  // Wrong codes all addresses together may send per pairing window before the manual codes are withdrawn:
  // against 2^30 manual codes this keeps a lucky guess far from likely.
  std::uint32_t wrong_codes_overall = 50;
  // An address's budget of answers, judged handshakes and log lines: a burst, then so many per second.
  double budget_burst = 10;
  double budget_per_second = 5;
  // The same for all strangers together, so that a sender of many addresses cannot keep the thread busy either.
  double overall_budget_burst = 1000;
  double overall_budget_per_second = 1000;
  // Addresses kept; beyond, new addresses share one budget and their wrong codes count only overall.
  std::size_t tracked_addresses = 4096;
};

class SenderLimits {
 public:
  explicit SenderLimits(SenderLimitsConfig config = {}) : config_(config) {}

  // A new pairing window: every count of wrong codes starts again.
  void new_window();

  // True when `sender` spent its wrong codes in this window: manual codes are not taken from it.
  bool manual_codes_refused(const PeerAddress& sender) const;

  enum class WrongCode {
    counted,                 // one more; nothing changes yet
    ignored,                 // the address is refused manual codes already; its guesses count no more
    address_refused,         // this one reached the address's limit
    manual_codes_withdrawn,  // this one reached the overall limit: the caller withdraws the manual codes
  };
  WrongCode note_wrong_code(const PeerAddress& sender, tovix::Clock::time_point now);

  // Takes one unit of `sender`'s budget; false when it is spent.
  bool take_budget(const PeerAddress& sender, tovix::Clock::time_point now);

  std::size_t tracked() const { return senders_.size(); }

 private:
  struct Key {
    std::array<std::uint8_t, 16> address{};
    PeerAddress::Family family = PeerAddress::Family::other;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  struct Budget {
    double units = -1;  // below zero: never used, as full as the burst
    tovix::Clock::time_point refilled{};
    double level(double burst, double per_second, tovix::Clock::time_point now) const;
    bool take(double burst, double per_second, tovix::Clock::time_point now);
  };
  struct Sender {
    Budget budget;
    std::uint32_t wrong_codes = 0;
  };

  static Key key_of(const PeerAddress& sender);
  // The sender's record, made when there is room; none when the table is full.
  Sender* find_or_add(const PeerAddress& sender, tovix::Clock::time_point now);
  void prune(tovix::Clock::time_point now);

  SenderLimitsConfig config_;
  std::unordered_map<Key, Sender, KeyHash> senders_;
  Budget untracked_budget_;
  Budget overall_budget_;
  std::uint32_t wrong_codes_overall_ = 0;
  std::optional<tovix::Clock::time_point> last_prune_;
};

}  // namespace tovix_lib::cursor_link
