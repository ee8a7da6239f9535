#include <gtest/gtest.h>

#include "tovix/platform/data_protection.hpp"

namespace tovix::platform {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(DpapiDataProtection, SealsForTheUserAndRefusesAChangedSeal) {
  auto protection = make_user_data_protection(nullptr, {});
  const std::string secret = "the phone's shared secret";
  auto sealed = protection->protect(bytes_of(secret));
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(std::string(sealed->begin(), sealed->end()).find(secret), std::string::npos);

  auto opened = make_user_data_protection(nullptr, {})->unprotect(*sealed);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(std::string(opened->begin(), opened->end()), secret);

  // No changed byte gives other bytes back: it is refused, or it lay in a part of the blob's header that the system
  // does not read (Wine leaves some of them unchecked).
  std::size_t refused = 0;
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    Bytes changed = *sealed;
    changed[i] ^= 0x01;
    auto opened_changed = protection->unprotect(changed);
    if (!opened_changed) {
      EXPECT_EQ(opened_changed.error().code, kDataProtectionInvalid);
      ++refused;
    } else {
      EXPECT_EQ(std::string(opened_changed->begin(), opened_changed->end()), secret) << "byte " << i;
    }
  }
  EXPECT_GT(refused, sealed->size() / 2);
}

}  // namespace
}  // namespace tovix::platform
