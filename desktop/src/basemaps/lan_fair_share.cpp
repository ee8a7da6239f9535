#include "basemaps/lan_fair_share.hpp"

#include <algorithm>
#include <vector>

namespace tovix_lib::lan_upload {

FairShare::Grant::Grant(Grant&& other) noexcept
    : owner_(std::move(other.owner_)), key_(std::move(other.key_)), amount_(other.amount_) {
  other.owner_.reset();
}

FairShare::Grant& FairShare::Grant::operator=(Grant&& other) noexcept {
  if (this != &other) {
    reset();
    owner_ = std::move(other.owner_);
    key_ = std::move(other.key_);
    amount_ = other.amount_;
    other.owner_.reset();
  }
  return *this;
}

FairShare::Grant::~Grant() { reset(); }

void FairShare::Grant::reset() {
  if (auto owner = std::move(owner_)) {
    owner_.reset();
    owner->give_back(key_, amount_);
  }
}

std::shared_ptr<FairShare> FairShare::make(std::size_t capacity, std::size_t per_key) {
  return std::shared_ptr<FairShare>(new FairShare(capacity, std::min(per_key, capacity)));
}

std::size_t FairShare::held_by(const std::string& key) const {
  const auto held = held_.find(key);
  return held == held_.end() ? 0 : held->second;
}

bool FairShare::fits(const std::string& key, std::size_t amount) const {
  return used_ + amount <= capacity_ && held_by(key) + amount <= per_key_;
}

FairShare::Ticket FairShare::acquire(const std::string& key, std::size_t amount, std::function<void(Grant)> granted,
                                     bool first) {
  amount = std::clamp<std::size_t>(amount, 1, per_key_);
  {
    std::lock_guard lock(lock_);
    // Those who wait for room in the whole come first; those held back by their own address's limit do not.
    if (!fits(key, amount) || waiting_for_room(first)) {
      waiters_.push_back({key, amount, std::move(granted), ++last_ticket_, first});
      return last_ticket_;
    }
    used_ += amount;
    held_[key] += amount;
  }
  granted(Grant(shared_from_this(), key, amount));
  return 0;
}

void FairShare::cancel(Ticket ticket) {
  if (ticket == 0) return;
  std::function<void(Grant)> dropped;  // let go outside the lock: it may hold the last reference to its connection
  std::vector<Waiter> ready;
  {
    std::lock_guard lock(lock_);
    const auto it = std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.ticket == ticket; });
    if (it == waiters_.end()) return;
    dropped = std::move(it->granted);
    waiters_.erase(it);
    ready = take_ready_locked();  // it may have held back those behind it
  }
  for (auto& waiter : ready) waiter.granted(Grant(shared_from_this(), waiter.key, waiter.amount));
}

FairShare::Grant FairShare::try_acquire(const std::string& key, std::size_t amount) {
  amount = std::clamp<std::size_t>(amount, 1, per_key_);
  std::lock_guard lock(lock_);
  if (!fits(key, amount) || waiting_for_room(false)) return {};
  used_ += amount;
  held_[key] += amount;
  return Grant(shared_from_this(), key, amount);
}

bool FairShare::waiting_for_room(bool first) const {
  return std::any_of(waiters_.begin(), waiters_.end(),
                     [&](const Waiter& w) { return (w.first || !first) && held_by(w.key) + w.amount <= per_key_; });
}

bool FairShare::someone_waits(bool first_only) const {
  std::lock_guard lock(lock_);
  return waiting_for_room(first_only);
}

void FairShare::give_back(const std::string& key, std::size_t amount) {
  std::vector<Waiter> ready;
  {
    std::lock_guard lock(lock_);
    used_ -= amount;
    auto& held = held_[key];
    held -= amount;
    if (held == 0) held_.erase(key);
    ready = take_ready_locked();
  }
  for (auto& waiter : ready) waiter.granted(Grant(shared_from_this(), waiter.key, waiter.amount));
}

std::vector<FairShare::Waiter> FairShare::take_ready_locked() {
  std::vector<Waiter> ready;
  // Those asked for first, then the others, each in arrival order; an address at its own limit is passed over, one
  // that does not fit the whole stops the walk so that a large request is not starved by small ones behind it.
  for (const bool first : {true, false}) {
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      if (it->first != first || held_by(it->key) + it->amount > per_key_) {
        ++it;
        continue;
      }
      if (used_ + it->amount > capacity_) return ready;
      used_ += it->amount;
      held_[it->key] += it->amount;
      ready.push_back(std::move(*it));
      it = waiters_.erase(it);
    }
  }
  return ready;
}

void FairShare::drop_waiters() {
  std::deque<Waiter> dropped;
  {
    std::lock_guard lock(lock_);
    dropped.swap(waiters_);
  }
}

bool FairShare::key_has_room(const std::string& key, std::size_t amount) const {
  amount = std::clamp<std::size_t>(amount, 1, per_key_);
  std::lock_guard lock(lock_);
  return held_by(key) + amount <= per_key_;
}

std::size_t FairShare::used() const {
  std::lock_guard lock(lock_);
  return used_;
}

}  // namespace tovix_lib::lan_upload
