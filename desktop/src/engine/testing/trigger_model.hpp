#pragma once
// The reference model's trigger state of a swipe or a macro, written from what the player sees of its keys' trigger
// types, not from the engine's press records:
//  - every hold of a key is timed on its own: the player's press and release of a key is one hold, a macro's press
//    and release of the same key another, and neither ends, replaces or delivers the other's;
//  - "Sync" delivers a hold's press and release as they come; "Short" delivers a hold let go within 300 ms as a
//    press at its release and a release as long after it (a millisecond at least); "Long" delivers a hold kept for
//    300 ms as a press at that moment and a release at its end, and a hold let go sooner delivers nothing;
//  - a key pressed again without a release begins a new hold, and only the new one can deliver;
//  - the control is held while any delivered hold of its keys stands: only the release that leaves none reaches
//    it (a macro's reset key holds nothing and its release always passes);
//  - while a press or release of a key is being delivered, a key the macro presses in that instant passes the
//    trigger state by;
//  - a release command forgets every hold (no "Long" press is delivered after it, no release of a hold it forgot),
//    but a "Short" release already due still comes; the end of the scene takes those too.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/testing/model_types.hpp"

namespace tovix_lib::runtime_engine::testing::model {

struct TriggerHost {
  std::function<double()> now;
  std::function<std::uint64_t()> order;                   // the engine's order of setting timers, shared by the scene
  std::function<void(const std::string&, bool)> deliver;  // a press or release for the control
};

class TriggerModel {
 public:
  // The keys the control is bound to and the trigger type of each; `holds` says whether a key holds the control.
  struct Key {
    Trigger trigger = Trigger::sync;
    bool holds = true;
  };
  TriggerModel(std::map<std::string, Key> keys, TriggerHost host) : keys_(std::move(keys)), h_(std::move(host)) {}

  bool binds(const std::string& key) const { return keys_.contains(key); }
  bool busy() const { return busy_; }

  void press(const std::string& key, bool by_macro) {
    if (gone_ || busy_ || !binds(key)) return;
    Delivering in(busy_);
    const std::uint64_t number = ++holds_begun_;
    holds_[{key, by_macro}] = {h_.now(), number, false};
    switch (keys_.at(key).trigger) {
      case Trigger::sync:
        return deliver(key, by_macro, true);
      case Trigger::short_press:
        return;
      case Trigger::long_press:
        timers_.push_back({h_.now() + kLongMs, h_.order(), key, by_macro, number});
        return;
    }
  }
  void release(const std::string& key, bool by_macro) {
    if (gone_ || busy_ || !binds(key)) return;
    Delivering in(busy_);
    const auto found = holds_.find({key, by_macro});
    if (found == holds_.end()) return;
    const Hold hold = found->second;
    holds_.erase(found);
    const double held = h_.now() - hold.since;
    switch (keys_.at(key).trigger) {
      case Trigger::sync:
        return deliver(key, by_macro, false);
      case Trigger::short_press:
        if (!(held < kLongMs)) return;
        deliver(key, by_macro, true);
        timers_.push_back({h_.now() + std::max(held, 1.0), h_.order(), key, by_macro, 0});
        return;
      case Trigger::long_press:
        if (hold.delivered) deliver(key, by_macro, false);
        return;
    }
  }

  void reset() {
    holds_.clear();
    delivered_.clear();
  }
  void dispose() {
    reset();
    timers_.clear();
    gone_ = true;
  }

  std::optional<std::pair<double, std::uint64_t>> next_timer() const {
    const auto it = earliest();
    if (it == timers_.end()) return std::nullopt;
    return std::pair{it->due, it->order};
  }
  void fire_next() {
    const auto it = earliest();
    if (it == timers_.end()) return;
    const Timer t = *it;
    timers_.erase(it);
    if (t.hold == 0) return deliver(t.key, t.by_macro, false);  // a "Short" release
    // A "Long" press, when the hold it was set for still stands.
    const auto found = holds_.find({t.key, t.by_macro});
    if (found == holds_.end() || found->second.number != t.hold) return;
    found->second.delivered = true;
    deliver(t.key, t.by_macro, true);
  }

 private:
  static constexpr double kLongMs = 300;

  struct Hold {
    double since = 0;
    std::uint64_t number = 0;
    bool delivered = false;
  };
  struct Timer {
    double due;
    std::uint64_t order;
    std::string key;
    bool by_macro;
    std::uint64_t hold;  // the "Long" hold it delivers the press of; 0 for a "Short" release
  };
  struct Delivering {
    explicit Delivering(bool& flag) : flag_(flag) { flag_ = true; }
    Delivering(const Delivering&) = delete;
    Delivering& operator=(const Delivering&) = delete;
    ~Delivering() { flag_ = false; }
    bool& flag_;
  };

  std::vector<Timer>::const_iterator earliest() const {
    return std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
      return std::pair{a.due, a.order} < std::pair{b.due, b.order};
    });
  }
  void deliver(const std::string& key, bool by_macro, bool down) {
    if (keys_.at(key).holds) {
      if (down) {
        delivered_.insert({key, by_macro});
      } else {
        delivered_.erase({key, by_macro});
        if (!delivered_.empty()) return;
      }
    }
    h_.deliver(key, down);
  }

  std::map<std::string, Key> keys_;
  TriggerHost h_;
  std::map<std::pair<std::string, bool>, Hold> holds_;  // by key, and whether a macro's
  std::uint64_t holds_begun_ = 0;
  std::set<std::pair<std::string, bool>> delivered_;  // the delivered holds standing
  std::vector<Timer> timers_;
  bool busy_ = false, gone_ = false;
};

}  // namespace tovix_lib::runtime_engine::testing::model
