/*
 * Answers questions about the linked phone from the shared state, and lets threads sleep until a
 * word changes. The peer helpers take inner_lock themselves, so a caller must not already hold it;
 * purge_expired_codes and derive_status lock nothing and work on the data they are given. A waiter
 * passes wait_changed the value it read earlier, so a bump in between ends the wait at once.
 */
#include "companion/link_state.hpp"

#include "tovix/base/json_write.hpp"
#include "tovix/base/time_text.hpp"

namespace tovix_lib::cursor_link {

void WakeWord::wake_all() {
  std::lock_guard lock(waiters_lock_);
  word_.fetch_add(1);
  for (std::stop_source* waiter : waiters_) waiter->request_stop();
}

bool WakeWord::wait_changed(std::uint32_t seen, const tovix::Clock& clock, tovix::Clock::time_point deadline) {
  std::stop_source woken;
  {
    // The check and the registration share one lock with the bump: an earlier bump shows in the
    // word, a later one finds the waiter listed.
    std::lock_guard lock(waiters_lock_);
    if (word_.load() != seen) return true;
    waiters_.push_back(&woken);
  }
  clock.wait_until(deadline, woken.get_token());
  std::lock_guard lock(waiters_lock_);
  // The stop source lives on this stack, so its pointer must leave the list before the return, or
  // wake_all would reach a dead object.
  std::erase(waiters_, &woken);
  return word_.load() != seen;
}

// Destroying a std::thread that is still joinable would terminate the process.
CursorLinkState::~CursorLinkState() {
  // Only the receiving thread itself can be the last owner while it runs; it then ends on its own.
  if (receiver.joinable()) receiver.detach();
}

void CursorLinkState::emit(std::string_view event, std::string payload_json) const {
  if (services.emit) services.emit(event, std::move(payload_json));
}

std::string CursorLinkStatus::to_json() const { return tovix::json::to_text(*this); }

void purge_expired_codes(CursorLinkInner& inner, tovix::Clock::time_point now) {
  std::erase_if(inner.pairing_codes, [now](const auto& entry) { return entry.second <= now; });
}

bool touch_peer(CursorLinkState& state, const PeerAddress& sender) {
  std::lock_guard lock(state.inner_lock);
  auto& peer = state.inner.peer;
  if (!peer || !(peer->addr == sender)) return false;
  peer->last_seen = state.now();
  return true;
}

bool is_peer(CursorLinkState& state, const PeerAddress& sender) {
  std::lock_guard lock(state.inner_lock);
  return state.inner.peer && state.inner.peer->addr == sender;
}

bool may_spend_on(CursorLinkState& state, const PeerAddress& sender) {
  std::lock_guard lock(state.inner_lock);
  if (state.inner.peer && state.inner.peer->addr == sender) return true;
  return state.inner.senders.take_budget(sender, state.now());
}

CursorLinkStatus derive_status(const CursorLinkInner& inner, tovix::Clock::time_point now) {
  const auto& negotiation = inner.negotiation;
  auto version_of = [](const Negotiation& n) {
    return n.app_version.empty() ? std::nullopt : std::optional<std::string>(n.app_version);
  };
  // Silence of exactly 6 seconds still counts as connected; after that, a compatible handshake
  // ends as offline, since only refusals show below.
  if (inner.peer && now - inner.peer->last_seen <= kPeerSilenceLimit) {
    CursorLinkStatus status{"connected", inner.peer->name, "compatible", std::nullopt, std::nullopt};
    if (negotiation) {
      status.app_version = version_of(*negotiation);
      status.app_protocol = negotiation->protocol;
    }
    return status;
  }
  if (negotiation && negotiation->verdict != "compatible" && now - negotiation->at <= kRefusalShownFor)
    return {"incompatible", std::nullopt, negotiation->verdict, version_of(*negotiation), negotiation->protocol};
  return {"offline", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

std::string utc_now_rfc3339(const tovix::Clock& clock) { return tovix::rfc3339_utc(clock.wall_now()); }

}  // namespace tovix_lib::cursor_link
