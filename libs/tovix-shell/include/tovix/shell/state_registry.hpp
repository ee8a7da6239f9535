#pragma once
// Process-wide states found by their type. The application registers each state once at start-up (or in its setup
// hook); commands on any thread look them up. States are never removed, so a returned pointer stays valid for the
// life of the registry.

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "tovix/base/error.hpp"

namespace tovix::shell {

class StateRegistry {
 public:
  // Takes ownership of `state`. A second state of the same type is refused ("state_already_managed") and dropped.
  template <class T>
  Result<void> manage(std::shared_ptr<T> state) {  // NOLINT(performance-unnecessary-value-param): moved in below
    std::lock_guard lock(states_lock_);
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)), std::move(state));
    if (!inserted)
      return fail("state_already_managed", std::string("a state of type ") + typeid(T).name() + " is already managed");
    return {};
  }

  template <class T>
  Result<void> manage(T state) {
    return manage<T>(std::make_shared<T>(std::move(state)));
  }

  // The state registered for T, or nullptr.
  template <class T>
  T* get() const {
    std::lock_guard lock(states_lock_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // The shared owner, for callers that hand the state to a thread of their own.
  template <class T>
  std::shared_ptr<T> get_shared() const {
    std::lock_guard lock(states_lock_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex states_lock_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace tovix::shell
