#pragma once
// Exclusive use of a single-threaded engine object for one step. Meeting the object already in use means a
// callback came back into it, a broken invariant that ends the engine thread.

#include "runtime_engine/rt.hpp"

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

}  // namespace tovix_lib::runtime_engine
