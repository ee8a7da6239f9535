/*
 * Hands out shares of a fixed capacity to keys and queues the requests that do not fit. A grant
 * that is reset or destroyed comes back through give_back, which lowers the counts and passes the
 * freed room to waiters. The counts, waiters and holders change under lock_, but callbacks run
 * after it is released: a callback may drop its grant and so enter give_back, and the mutex is not
 * recursive. must_give_way only marks a holder; the room moves on once that grant is really given
 * back.
 */
#include "basemaps/lan_fair_share.hpp"

#include <algorithm>
#include <tuple>
#include <vector>

namespace tovix_lib::lan_upload {

FairShare::Grant::Grant(Grant&& other) noexcept
    : owner_(std::move(other.owner_)), key_(std::move(other.key_)), amount_(other.amount_), id_(other.id_) {
  // The source must end up without an owner, or the same share would be given back twice.
  other.owner_.reset();
}

FairShare::Grant& FairShare::Grant::operator=(Grant&& other) noexcept {
  if (this != &other) {
    // The share held so far goes back first, which may run waiters' callbacks on this thread.
    reset();
    owner_ = std::move(other.owner_);
    key_ = std::move(other.key_);
    amount_ = other.amount_;
    id_ = other.id_;
    other.owner_.reset();
  }
  return *this;
}

FairShare::Grant::~Grant() { reset(); }

void FairShare::Grant::reset() {
  // The grant is emptied before the share goes back, so a second reset does nothing. The local
  // pointer keeps the FairShare alive until give_back returns.
  if (auto owner = std::move(owner_)) {
    owner_.reset();
    owner->give_back(key_, amount_, id_);
  }
}

std::shared_ptr<FairShare> FairShare::make(std::size_t capacity, std::size_t per_key,
                                           std::shared_ptr<const tovix::Clock> clock) {
  // The limit is cut to the capacity so that a clamped request can fit once everything is back:
  // capacity 4 with a limit of 10 acts as 4 and 4.
  return std::shared_ptr<FairShare>(new FairShare(capacity, std::min(per_key, capacity), std::move(clock)));
}

std::size_t FairShare::held_by(const std::string& key) const {
  const auto held = held_.find(key);
  return held == held_.end() ? 0 : held->second;
}

bool FairShare::fits(const std::string& key, std::size_t amount) const {
  return used_ + amount <= capacity_ && held_by(key) + amount <= per_key_;
}

FairShare::Grant FairShare::grant_locked(const std::string& key, std::size_t amount, bool first) {
  used_ += amount;
  held_[key] += amount;
  holders_.emplace(++last_grant_, Holder{key, clock_->now(), first});
  return Grant(shared_from_this(), key, amount, last_grant_);
}

FairShare::Ticket FairShare::acquire(const std::string& key, std::size_t amount, std::function<void(Grant)> granted,
                                     bool first) {
  // A request for 0 counts as 1. per_key_ must be at least 1, since clamp needs its bounds in
  // order.
  amount = std::clamp<std::size_t>(amount, 1, per_key_);
  Grant grant;
  {
    std::lock_guard lock(lock_);
    // Those who wait for room in the whole come first; those held back by their own address's limit do not.
    if (!fits(key, amount) || waiting_for_room(first)) {
      waiters_.push_back({key, amount, std::move(granted), ++last_ticket_, first});
      return last_ticket_;
    }
    grant = grant_locked(key, amount, first);
  }
  granted(std::move(grant));
  return 0;
}

void FairShare::cancel(Ticket ticket) {
  if (ticket == 0) return;
  std::function<void(Grant)> dropped;  // let go outside the lock: it may hold the last reference to its connection
  std::vector<std::pair<std::function<void(Grant)>, Grant>> ready;
  {
    std::lock_guard lock(lock_);
    const auto it = std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.ticket == ticket; });
    if (it == waiters_.end()) return;
    dropped = std::move(it->granted);
    waiters_.erase(it);
    ready = take_ready_locked();  // it may have held back those behind it
  }
  for (auto& [granted, grant] : ready) granted(std::move(grant));
}

FairShare::Grant FairShare::try_acquire(const std::string& key, std::size_t amount) {
  amount = std::clamp<std::size_t>(amount, 1, per_key_);
  std::lock_guard lock(lock_);
  if (!fits(key, amount) || waiting_for_room(false)) return {};
  return grant_locked(key, amount, false);
}

bool FairShare::waiting_for_room(bool first) const {
  // With capacity 4, limit 2, A holding 2, B holding 1 and C waiting for 2, a request of 1 by D
  // would fit but queues behind C. A waiter of A holds nobody up, as A is at its limit.
  return std::any_of(waiters_.begin(), waiters_.end(),
                     [&](const Waiter& w) { return (w.first || !first) && held_by(w.key) + w.amount <= per_key_; });
}

bool FairShare::someone_waits(bool first_only) const {
  std::lock_guard lock(lock_);
  return waiting_for_room(first_only);
}

void FairShare::give_back(const std::string& key, std::size_t amount, std::uint64_t id) {
  std::vector<std::pair<std::function<void(Grant)>, Grant>> ready;
  {
    std::lock_guard lock(lock_);
    used_ -= amount;
    auto& held = held_[key];
    held -= amount;
    // Keys that hold nothing are erased, so the map does not grow with every address ever seen.
    if (held == 0) held_.erase(key);
    if (const auto holder = holders_.find(id); holder != holders_.end()) {
      // The marked share is back, so it no longer counts as covering a waiter.
      if (holder->second.giving_way) --giving_way_;
      holders_.erase(holder);
    }
    ready = take_ready_locked();
  }
  for (auto& [granted, grant] : ready) granted(std::move(grant));
}

std::size_t FairShare::next_waiter_locked() const {
  // Those asked for first, then the address that holds least, then arrival order.
  std::size_t best = waiters_.size();
  for (std::size_t i = 0; i < waiters_.size(); ++i) {
    const Waiter& w = waiters_[i];
    if (held_by(w.key) + w.amount > per_key_) continue;
    // False sorts before true, so those asked for first win, and the strict comparison keeps the
    // earlier of two equals.
    if (best == waiters_.size() ||
        std::make_tuple(!w.first, held_by(w.key)) < std::make_tuple(!waiters_[best].first, held_by(waiters_[best].key)))
      best = i;
  }
  return best;
}

// The next waiter is chosen afresh each round because every grant raises what its key holds. If A
// and B hold nothing and A, A, B wait for 1 each, they are served A, B, A.
std::vector<std::pair<std::function<void(FairShare::Grant)>, FairShare::Grant>> FairShare::take_ready_locked() {
  std::vector<std::pair<std::function<void(Grant)>, Grant>> ready;
  // One that does not fit the whole stops the walk, so that a large request is not starved by small ones behind it.
  for (std::size_t next = next_waiter_locked(); next < waiters_.size(); next = next_waiter_locked()) {
    Waiter& waiter = waiters_[next];
    if (used_ + waiter.amount > capacity_) break;
    Grant grant = grant_locked(waiter.key, waiter.amount, waiter.first);
    ready.emplace_back(std::move(waiter.granted), std::move(grant));
    waiters_.erase(waiters_.begin() + static_cast<std::ptrdiff_t>(next));
  }
  return ready;
}

std::optional<std::uint64_t> FairShare::choose_giving_way_locked(std::chrono::steady_clock::duration slice) const {
  // The waiter served next, unless the grants told to give way already cover every waiter that could be served.
  const std::size_t next = next_waiter_locked();
  if (next == waiters_.size()) return std::nullopt;
  const Waiter* const waiter = &waiters_[next];
  // The waiter already fits, so nobody has to give anything up.
  if (used_ + waiter->amount <= capacity_) return std::nullopt;
  const std::size_t serveable = static_cast<std::size_t>(std::count_if(
      waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return held_by(w.key) + w.amount <= per_key_; }));
  if (giving_way_ >= serveable) return std::nullopt;
  const std::size_t waiter_holds = held_by(waiter->key);
  const auto now = clock_->now();
  std::optional<std::uint64_t> newest_of_most, oldest_after_slice;
  std::size_t most = 0;
  Clock::time_point newest{}, oldest = Clock::time_point::max();
  for (const auto& [id, holder] : holders_) {
    if (holder.first || holder.giving_way) continue;
    const std::size_t holds = held_by(holder.key);
    // Holders come in ascending grant id, so of equal times the later grant is kept.
    if (holds > most || (holds == most && holder.since >= newest)) {
      most = holds;
      newest = holder.since;
      newest_of_most = id;
    }
    if (now - holder.since >= slice && holder.since < oldest) {
      oldest = holder.since;
      oldest_after_slice = id;
    }
  }
  // The phone takes the newest grant of the address that holds most: the least work lost.
  if (waiter->first) return newest_of_most;
  // With grants of 1, a move at 3 against 1 leaves 2 and 2, while at 2 against 1 it would only
  // swap the two sides.
  if (newest_of_most && most >= waiter_holds + 2) return newest_of_most;
  // More addresses want turns than there are: they take turns, each held for a slice at least.
  if (waiter_holds == 0) return oldest_after_slice;
  return std::nullopt;
}

bool FairShare::must_give_way(const Grant& grant, std::chrono::steady_clock::duration slice) {
  // An empty grant, or one of another FairShare, has no holder here.
  if (grant.owner_.get() != this) return false;
  std::lock_guard lock(lock_);
  const auto holder = holders_.find(grant.id_);
  if (holder == holders_.end() || holder->second.first || holder->second.giving_way) return false;
  // No choice at all also differs from the id, so the holder keeps its share then too.
  if (choose_giving_way_locked(slice) != grant.id_) return false;
  holder->second.giving_way = true;
  ++giving_way_;
  return true;
}

void FairShare::drop_waiters() {
  std::deque<Waiter> dropped;
  {
    std::lock_guard lock(lock_);
    // The waiters are destroyed only after the lock is released, as a callback may own a grant
    // whose destructor takes the lock again.
    dropped.swap(waiters_);
  }
}

bool FairShare::key_has_room(const std::string& key, std::size_t amount) const {
  // Cut as in acquire, so the answer is for the amount the request would really take.
  amount = std::clamp<std::size_t>(amount, 1, per_key_);
  std::lock_guard lock(lock_);
  return held_by(key) + amount <= per_key_;
}

std::size_t FairShare::used() const {
  std::lock_guard lock(lock_);
  return used_;
}

}  // namespace tovix_lib::lan_upload
