#pragma once
// A shared allowance (bytes of upload bodies held at once, APK downloads at once) that one client address cannot
// take whole: each address may hold at most `per_key` of the `capacity`. A request that does not fit waits its turn.
// Those asked for first (the phone's) go before all others; then the address that holds least goes first, so the
// allowance is shared between addresses; then arrival order. One whose address is at its own limit lets the others
// pass.
//
//   FairShare bodies(64 << 20, 32 << 20);
//   bodies.acquire(peer, length, [](FairShare::Grant grant) { ... });  // runs now or once there is room
//
// A holder may also be asked to give its share back to a waiter (must_give_way): turns are shared between
// addresses, not kept by whoever came first.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tovix/base/clock.hpp"

namespace tovix_lib::lan_upload {

class FairShare : public std::enable_shared_from_this<FairShare> {
 public:
  // Held share; given back when the grant is reset or destroyed.
  class Grant {
   public:
    Grant() = default;
    Grant(Grant&& other) noexcept;
    Grant& operator=(Grant&& other) noexcept;
    ~Grant();
    void reset();
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    friend class FairShare;
    Grant(std::shared_ptr<FairShare> owner, std::string key, std::size_t amount, std::uint64_t id)
        : owner_(std::move(owner)), key_(std::move(key)), amount_(amount), id_(id) {}
    std::shared_ptr<FairShare> owner_;
    std::string key_;
    std::size_t amount_ = 0;
    std::uint64_t id_ = 0;
  };

  static std::shared_ptr<FairShare> make(std::size_t capacity, std::size_t per_key,
                                         std::shared_ptr<const tovix::Clock> clock = tovix::shared_system_clock());

  // `granted` runs with the grant at once (on the calling thread) or later on the thread that gives share back.
  // An amount above the per-address limit is cut to it, so that any single request can run. The ticket names
  // the wait for cancel(); 0 when it was granted at once.
  using Ticket = std::uint64_t;
  Ticket acquire(const std::string& key, std::size_t amount, std::function<void(Grant)> granted, bool first = false);

  // Gives up a wait (its connection ended): `granted` never runs and is let go. Nothing when it ran already.
  void cancel(Ticket ticket);

  // The grant when the amount fits now (and nobody waits ahead for room), else an empty one; never waits.
  Grant try_acquire(const std::string& key, std::size_t amount);

  std::size_t used() const;

  // Whether `key` itself has room for `amount` (whatever the others hold).
  bool key_has_room(const std::string& key, std::size_t amount) const;

  // Whether a waiter that would be served once share is given back waits now (only those asked for first, when
  // `first_only`): a holder that may be made to give way asks this.
  bool someone_waits(bool first_only) const;

  // Whether `grant` should be given back now for a waiter that cannot be served otherwise, the waiter's address
  // going without: for one asked for first, a grant of the others; for another, a grant of an address that holds
  // at least two more than the waiter's; and when every address holds as much as the waiter's plus one (more
  // addresses want a turn than there are), the grant held longest once it was held for `slice`. Those asked for
  // first never give way. Each waiter is given one grant: once this answers true for a grant, it answers false
  // for the others until that one is given back.
  bool must_give_way(const Grant& grant, std::chrono::steady_clock::duration slice);

  // Forgets every waiter without running it (the server stopping); what they hold is released with them.
  void drop_waiters();

 private:
  FairShare(std::size_t capacity, std::size_t per_key, std::shared_ptr<const tovix::Clock> clock)
      : capacity_(capacity), per_key_(per_key), clock_(std::move(clock)) {}
  using Clock = tovix::Clock;
  struct Waiter {
    std::string key;
    std::size_t amount;
    std::function<void(Grant)> granted;
    Ticket ticket;
    bool first;
  };
  struct Holder {
    std::string key;
    Clock::time_point since;
    bool first;
    bool giving_way = false;  // told to give its share back, not yet given
  };
  std::size_t held_by(const std::string& key) const;            // under lock_
  bool fits(const std::string& key, std::size_t amount) const;  // under lock_
  bool waiting_for_room(bool first) const;  // under lock_: a waiter that may go before one of this kind waits
  void give_back(const std::string& key, std::size_t amount, std::uint64_t id);
  // The waiters that fit now, each with its grant made: run outside the lock.
  std::vector<std::pair<std::function<void(Grant)>, Grant>> take_ready_locked();
  Grant grant_locked(const std::string& key, std::size_t amount, bool first);  // counts the share
  // The index of the next waiter to serve among those not held back by their own address's limit; size() when none.
  std::size_t next_waiter_locked() const;
  // The holder that should give way now, or none.
  std::optional<std::uint64_t> choose_giving_way_locked(std::chrono::steady_clock::duration slice) const;

  const std::size_t capacity_;
  const std::size_t per_key_;
  const std::shared_ptr<const tovix::Clock> clock_;  // when a grant was made, for the slice
  mutable std::mutex lock_;                          // guards used_, held_ and waiters_
  std::size_t used_ = 0;
  std::map<std::string, std::size_t> held_;
  std::deque<Waiter> waiters_;
  Ticket last_ticket_ = 0;
  std::map<std::uint64_t, Holder> holders_;  // by grant id
  std::uint64_t last_grant_ = 0;
  std::size_t giving_way_ = 0;  // holders told to give way whose share is not back yet
};

}  // namespace tovix_lib::lan_upload
