/*
 * Bounds how many connections are held, in all and per address, by closing an older one to make
 * room for a newcomer. The entries form one list ordered by last progress, stalest at the front,
 * beside a count per address; both change together under one lock. Admitting hands out a Place
 * that shares ownership of the table and its entry, and giving it back removes the entry. An entry
 * closed for room is only marked as no longer held, so its Place stays usable and its later return
 * changes nothing.
 */
#include "tovix/net/connection_table.hpp"

#include <algorithm>

namespace tovix::net {

ConnectionTable::Place& ConnectionTable::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    reset();
    table_ = std::move(other.table_);
    entry_ = std::move(other.entry_);
  }
  return *this;
}

ConnectionTable::Place::~Place() { reset(); }

void ConnectionTable::Place::reset() {
  // Both pointers are emptied first, so a second reset does nothing. The locals outlive the lock
  // guard, so the table cannot be destroyed while its lock is held.
  auto table = std::move(table_);
  auto entry = std::move(entry_);
  table_.reset();
  entry_.reset();
  if (!table) return;
  std::lock_guard lock(table->lock_);
  if (entry->held) table->remove_locked(*entry);
}

void ConnectionTable::Place::progress() {
  if (!table_) return;
  std::lock_guard lock(table_->lock_);
  // Splicing moves the node without invalidating the stored iterator.
  if (entry_->held) table_->entries_.splice(table_->entries_.end(), table_->entries_, entry_->where);
}

void ConnectionTable::Place::trust() {
  if (!table_) return;
  std::lock_guard lock(table_->lock_);
  entry_->trusted = true;
}

void ConnectionTable::Place::showed_request() {
  if (!table_) return;
  std::lock_guard lock(table_->lock_);
  entry_->shown = true;
}

void ConnectionTable::Place::set_idle(bool idle) {
  if (!table_) return;
  std::lock_guard lock(table_->lock_);
  entry_->idle = idle;
}

bool ConnectionTable::Place::trusted() const {
  if (!table_) return false;
  std::lock_guard lock(table_->lock_);
  return entry_->trusted;
}

bool ConnectionTable::Place::held() const {
  if (!table_) return false;
  std::lock_guard lock(table_->lock_);
  return entry_->held;
}

std::shared_ptr<ConnectionTable> ConnectionTable::make(TableLimits limits) {
  // The total is raised first because clamp needs its upper bound to be at least 1: limits of 0
  // and 5 become 1 and 1.
  limits.total = std::max<std::size_t>(limits.total, 1);
  limits.per_address = std::clamp<std::size_t>(limits.per_address, 1, limits.total);
  return std::shared_ptr<ConnectionTable>(new ConnectionTable(limits));
}

// The caller holds the lock and its own reference to the entry, since erasing drops the list's. A
// count that reaches zero is erased, so the map keeps no departed addresses.
void ConnectionTable::remove_locked(Entry& entry) {
  entry.held = false;
  entries_.erase(entry.where);
  if (auto count = per_address_.find(entry.address); count != per_address_.end() && --count->second == 0)
    per_address_.erase(count);
}

std::list<std::shared_ptr<ConnectionTable::Entry>>::iterator ConnectionTable::choose_locked(const std::string* address,
                                                                                            bool newcomer_trusted) {
  // Strangers first, a trusted one only for a trusted newcomer; within each, those that showed no whole request,
  // then the idle, then the busy; the stalest of each.
  enum class Kind { silent, idle, busy };
  const auto kind_of = [this](const Entry& e) {
    if (limits_.silent_first && !e.shown) return Kind::silent;
    return e.idle ? Kind::idle : Kind::busy;
  };
  for (const bool trusted : {false, true}) {
    if (trusted && !newcomer_trusted) break;
    for (const Kind kind : {Kind::silent, Kind::idle, Kind::busy}) {
      const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const std::shared_ptr<Entry>& e) {
        return e->trusted == trusted && kind_of(*e) == kind && (!address || e->address == *address);
      });
      if (found != entries_.end()) return found;
    }
  }
  return entries_.end();
}

ConnectionTable::Place ConnectionTable::admit(const std::string& address, bool trusted, Close close) {
  Close chosen_close;
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(lock_);
    const auto count = per_address_.find(address);
    const bool address_full = count != per_address_.end() && count->second >= limits_.per_address;
    if (address_full || entries_.size() >= limits_.total) {
      // At a full address the choice is confined to it, as closing another's connection would
      // leave this one over its bound.
      const auto chosen = choose_locked(address_full ? &address : nullptr, trusted);
      if (chosen == entries_.end()) return {};
      const std::shared_ptr<Entry> victim = *chosen;
      chosen_close = std::move(victim->close);
      remove_locked(*victim);
    }
    entry = std::make_shared<Entry>();
    entry->address = address;
    entry->trusted = trusted;
    entry->close = std::move(close);
    entry->where = entries_.insert(entries_.end(), entry);
    ++per_address_[address];
  }
  // Called after the lock is released, so the callback may itself use the table.
  if (chosen_close) chosen_close();
  return Place(shared_from_this(), std::move(entry));
}

std::size_t ConnectionTable::size() const {
  std::lock_guard lock(lock_);
  return entries_.size();
}

std::size_t ConnectionTable::held_by(const std::string& address) const {
  std::lock_guard lock(lock_);
  const auto count = per_address_.find(address);
  return count == per_address_.end() ? 0 : count->second;
}

}  // namespace tovix::net
