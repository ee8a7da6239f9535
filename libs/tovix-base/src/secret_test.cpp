/*
 * Checks that same_secret demands equal length and bytes: a prefix, a longer text and another
 * letter case all differ.
 */
#include "tovix/base/secret.hpp"

#include <gtest/gtest.h>

namespace tovix {
namespace {

TEST(SameSecret, EqualOnlyInLengthAndEveryByte) {
  EXPECT_TRUE(same_secret("abc", "abc"));
  EXPECT_TRUE(same_secret("", ""));
  EXPECT_FALSE(same_secret("abc", "abd"));
  EXPECT_FALSE(same_secret("abc", "ab"));
  EXPECT_FALSE(same_secret("abc", "abcd"));
  EXPECT_FALSE(same_secret("abc", "ABC"));
}

}  // namespace
}  // namespace tovix
