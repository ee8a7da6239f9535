/*
 * Keeps a record per sender address, holding its wrong-code count and a token bucket, beside
 * totals for all senders. Both entry points, `note_wrong_code` and `take_budget`, fetch the record
 * through `find_or_add`, which sweeps idle records when the table is full and returns null if that
 * frees no room; the caller then falls back to the shared state. Counts restart only with
 * `new_window`, while budgets refill with time.
 */
#include "companion/sender_limits.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tovix_lib::cursor_link {

namespace {
// The table is swept for idle addresses at most this often, so a sender of many addresses cannot make every
// datagram pay for a sweep.
constexpr std::chrono::seconds kPruneEvery{1};
}  // namespace

std::size_t SenderLimits::KeyHash::operator()(const Key& key) const {
  return std::hash<std::string_view>()(
             std::string_view(reinterpret_cast<const char*>(key.address.data()), key.address.size())) ^
         static_cast<std::size_t>(key.family);
}

SenderLimits::Key SenderLimits::key_of(const PeerAddress& sender) {
  Key key;
  key.family = sender.family();
  const auto address = sender.address();
  // The port is left out, so changing it does not give a host a new record. An address shorter
  // than 16 bytes leaves the zeros of `Key` behind it, which keeps equal addresses equal in hash
  // and comparison.
  std::copy(address.begin(), address.end(), key.address.begin());
  return key;
}

double SenderLimits::Budget::level(double burst, double per_second, tovix::Clock::time_point now) const {
  if (units < 0) return burst;
  const double elapsed = std::chrono::duration<double>(now - refilled).count();
  // A clock reading earlier than the last refill adds nothing. With burst 10 and 5 per second, an
  // empty budget holds 5 after one second and stays at 10 from two seconds on.
  return std::min(burst, units + std::max(0.0, elapsed) * per_second);
}

bool SenderLimits::Budget::take(double burst, double per_second, tovix::Clock::time_point now) {
  const double available = level(burst, per_second, now);
  // The refill time moves on a refusal too, with the partial level saved below, so no span is
  // credited twice and fractions still add up to a whole unit.
  refilled = now;
  if (available < 1) {
    units = available;
    return false;
  }
  units = available - 1;
  return true;
}

void SenderLimits::new_window() {
  wrong_codes_overall_ = 0;
  for (auto& [key, sender] : senders_) sender.wrong_codes = 0;
}

bool SenderLimits::manual_codes_refused(const PeerAddress& sender) const {
  // Looks up without adding, so asking never fills the table; an address without a record is not
  // refused.
  const auto found = senders_.find(key_of(sender));
  return found != senders_.end() && found->second.wrong_codes >= config_.wrong_codes_per_address;
}

SenderLimits::Sender* SenderLimits::find_or_add(const PeerAddress& sender, tovix::Clock::time_point now) {
  const Key key = key_of(sender);
  if (auto found = senders_.find(key); found != senders_.end()) return &found->second;
  if (senders_.size() >= config_.tracked_addresses) prune(now);
  if (senders_.size() >= config_.tracked_addresses) return nullptr;
  return &senders_[key];
}

void SenderLimits::prune(tovix::Clock::time_point now) {
  if (last_prune_ && now - *last_prune_ < kPruneEvery) return;
  last_prune_ = now;
  // An address that guessed keeps its count for the window; one whose budget is whole again has nothing to keep.
  std::erase_if(senders_, [&](const auto& entry) {
    return entry.second.wrong_codes == 0 &&
           entry.second.budget.level(config_.budget_burst, config_.budget_per_second, now) >= config_.budget_burst;
  });
}

SenderLimits::WrongCode SenderLimits::note_wrong_code(const PeerAddress& sender, tovix::Clock::time_point now) {
  Sender* record = find_or_add(sender, now);
  if (record != nullptr) {
    // Returning before the overall count limits what one tracked address adds to it: with limits
    // of 5 and 50, ten such addresses are needed to reach the total.
    if (record->wrong_codes >= config_.wrong_codes_per_address) return WrongCode::ignored;
    ++record->wrong_codes;
  }
  // Equality makes this fire once per window. It is tested before the address's own limit, so a
  // guess that reaches both, such as the second host's fifth with limits 5 and 10, reports the
  // withdrawal.
  if (++wrong_codes_overall_ == config_.wrong_codes_overall) return WrongCode::manual_codes_withdrawn;
  if (record != nullptr && record->wrong_codes == config_.wrong_codes_per_address) return WrongCode::address_refused;
  return WrongCode::counted;
}

bool SenderLimits::take_budget(const PeerAddress& sender, tovix::Clock::time_point now) {
  Sender* record = find_or_add(sender, now);
  Budget& own = record != nullptr ? record->budget : untracked_budget_;
  // The sender's own budget goes first and short-circuits: 100 requests at once from one fresh
  // address take at most 10 units from the overall budget.
  return own.take(config_.budget_burst, config_.budget_per_second, now) &&
         overall_budget_.take(config_.overall_budget_burst, config_.overall_budget_per_second, now);
}

}  // namespace tovix_lib::cursor_link
