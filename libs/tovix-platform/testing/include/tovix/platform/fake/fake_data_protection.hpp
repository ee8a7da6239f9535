#pragma once
// Data protection for tests: a reversible scrambling (so a sealed secret never shows in clear in a file) with
// failures on demand.

#include <atomic>
#include <functional>
#include <mutex>

#include "tovix/platform/data_protection.hpp"

namespace tovix::platform {

class FakeDataProtection final : public DataProtection {
 public:
  Result<Bytes> protect(std::span<const std::uint8_t> plain) override;
  Result<Bytes> unprotect(std::span<const std::uint8_t> sealed) override;

  void fail_protect(bool on) { fail_protect_ = on; }
  void fail_unprotect(bool on) { fail_unprotect_ = on; }
  // Runs at the start of every protect, on the caller's thread: a test holds a writer there (empty: none).
  void on_protect(std::function<void()> hook);

 private:
  std::atomic<bool> fail_protect_{false};
  std::atomic<bool> fail_unprotect_{false};
  std::mutex hook_lock_;  // guards on_protect_
  std::function<void()> on_protect_;
};

}  // namespace tovix::platform
