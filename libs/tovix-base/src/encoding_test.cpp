#include "tovix/base/encoding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovix {
namespace {

std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  const Bytes bytes = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex_encode(bytes), "000fa5ff");
  EXPECT_EQ(hex_decode("000FA5ff"), bytes);
  EXPECT_EQ(hex_encode({}), "");
  for (const char* bad : {"0", "abc", "0g", "  ", "0x00"}) {
    const auto decoded = hex_decode(bad);
    ASSERT_FALSE(decoded) << bad;
    EXPECT_EQ(decoded.error().code, "invalid_hex");
  }
}

// The RFC 4648 test vectors, in all three alphabets.
TEST(Base64, StandardVectorsBothWays) {
  struct Case {
    const char* plain;
    const char* standard;
    const char* url;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(as_bytes(c.plain)), c.standard);
    EXPECT_EQ(base64url_encode(as_bytes(c.plain)), c.url);
    const auto standard = base64_decode(c.standard);
    ASSERT_TRUE(standard) << c.standard;
    EXPECT_EQ(text_of(*standard), c.plain);
    const auto url = base64url_decode(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(text_of(*url), c.plain);
  }
}

TEST(Base64, LongInputRoundTrips) {
  Bytes bytes(5'000'000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
  const std::string text = base64_encode(bytes);
  EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
  EXPECT_EQ(base64_decode(text), bytes);
}

TEST(Base64, StrictDecodingRefusesSloppyText) {
  for (const char* bad : {
           "Zg",         // padding missing
           "Zg=",        // short padding
           "Zg===",      // too much padding
           "====",       // nothing but padding
           "Z===",       // padding where data belongs
           "Zm=v",       // padding in the middle
           "Zm9v\n",     // white space
           " Zm9v",      // leading white space
           "Zm9v Zg==",  // inner white space
           "Zm9-",       // url alphabet
           "Zh==",       // unused bits set
           "Zm9=",       // unused bits set
           "Zm9vYg==Zm9v",  // data after padding
       }) {
    const auto decoded = base64_decode(bad);
    ASSERT_FALSE(decoded) << bad;
    EXPECT_EQ(decoded.error().code, "invalid_base64");
  }
  for (const char* bad : {"Zg==", "Zm8=", "+/+/", "Z", "Zh", "Zm9v Zg"}) {
    EXPECT_FALSE(base64url_decode(bad)) << bad;
  }
}

TEST(PercentEncode, KeepsOnlyUnreservedAscii) {
  struct Case {
    std::string input;
    const char* encoded;
  };
  const std::vector<Case> cases = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"a/b?c=d&e#f%", "a%2Fb%3Fc%3Dd%26e%23f%25"},
      {"+!*'()", "%2B%21%2A%27%28%29"},
      {"\xc3\xbc\xe4\xb8\xad", "%C3%BC%E4%B8%AD"},  // "ü中" as UTF-8
      {std::string("\0\x7f", 2), "%00%7F"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.input), c.encoded) << c.input;
}

}  // namespace
}  // namespace tovix
