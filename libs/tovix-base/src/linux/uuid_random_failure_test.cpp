// A failing random source, planted through OpenSSL's own hook: the source of the Linux build.
#include "tovix/base/uuid.hpp"

#define OPENSSL_SUPPRESS_DEPRECATED  // the old RAND method hook is the simple way to make the source fail
#include <gtest/gtest.h>
#include <openssl/rand.h>

namespace tovix {
namespace {

int failing_bytes(unsigned char*, int) { return 0; }
int failing_status() { return 0; }

TEST(Uuid, AFailingRandomSourceIsAnError) {
  RAND_METHOD failing{};
  failing.bytes = failing_bytes;
  failing.status = failing_status;
  const RAND_METHOD* before = RAND_get_rand_method();
  ASSERT_EQ(RAND_set_rand_method(&failing), 1);
  const auto id = Uuid::random_v4();
  RAND_set_rand_method(before);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().code, "random_failed");
  EXPECT_TRUE(Uuid::random_v4());
}

}  // namespace
}  // namespace tovix
