#pragma once
// Exclusive use of a single-threaded engine object for one step. Meeting the object already in use means a
// callback came back into it, a broken invariant that ends the engine thread.

#include <memory>
#include <utility>

#include "engine/rt.hpp"

namespace tovix_lib::runtime_engine {

class ExclusiveUse {
 public:
  ExclusiveUse(bool& in_use, const char* what) : in_use_(in_use) {
    if (in_use_) throw EngineFatal(what);
    in_use_ = true;
  }
  ~ExclusiveUse() { in_use_ = false; }
  ExclusiveUse(const ExclusiveUse&) = delete;
  ExclusiveUse& operator=(const ExclusiveUse&) = delete;

 private:
  bool& in_use_;
};

// Mappers: a call that comes back into a mapper while it works is dropped. `M` offers `bool& busy_flag()`.
template <class M, class F>
bool use_if_free(M& mapper, F&& f) {
  bool& busy = mapper.busy_flag();
  if (busy) return false;
  busy = true;
  struct Release {
    bool& flag;
    ~Release() { flag = false; }
  } release{busy};
  f(mapper);
  return true;
}

// The same for timer callbacks and hooks, which hold the mapper weakly: nothing once it is gone.
template <class M, class F>
void with_mapper(const std::weak_ptr<M>& weak, F&& f) {
  if (auto self = weak.lock()) use_if_free(*self, std::forward<F>(f));
}

}  // namespace tovix_lib::runtime_engine
