#include "tovix/platform/fake/fake_data_protection.hpp"

#include <algorithm>

namespace tovix::platform {

namespace {
constexpr std::string_view kMark = "FAKE";
constexpr std::uint8_t kScramble = 0x5a;
}  // namespace

void FakeDataProtection::on_protect(std::function<void()> hook) {
  std::lock_guard lock(hook_lock_);
  on_protect_ = std::move(hook);
}

Result<Bytes> FakeDataProtection::protect(std::span<const std::uint8_t> plain) {
  std::function<void()> hook;
  {
    // The hook is copied out and run without the lock, so it may itself call on_protect.
    std::lock_guard lock(hook_lock_);
    hook = on_protect_;
  }
  if (hook) hook();
  if (fail_protect_) return fail(std::string(kDataProtectionUnavailable), "protection switched off by the test");
  Bytes sealed(kMark.begin(), kMark.end());
  // With plain bytes 01 02 the output is FAKE, then 58 5b in hex.
  for (auto it = plain.rbegin(); it != plain.rend(); ++it) sealed.push_back(*it ^ kScramble);
  return sealed;
}

Result<Bytes> FakeDataProtection::unprotect(std::span<const std::uint8_t> sealed) {
  if (fail_unprotect_) return fail(std::string(kDataProtectionInvalid), "unprotection switched off by the test");
  if (sealed.size() < kMark.size() || !std::equal(kMark.begin(), kMark.end(), sealed.begin()))
    return fail(std::string(kDataProtectionInvalid), "not sealed by the fake");
  Bytes plain;
  // Walking backwards restores the order; stopping short of rend leaves out the mark.
  for (auto it = sealed.rbegin(); it != sealed.rend() - kMark.size(); ++it) plain.push_back(*it ^ kScramble);
  return plain;
}

}  // namespace tovix::platform
