/*
 * Checks the hex, Base64, Base64url and percent coders against tables of inputs and expected
 * texts. Valid rows run in both directions where a decoder exists, while malformed rows must fail
 * with the exact code and, for Base64, the exact message and offset. A long input also covers the
 * coder's chunk boundaries.
 */
#include "tovix/base/encoding.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tovix {
namespace {

std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  const Bytes bytes = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex_encode(bytes), "000fa5ff");
  EXPECT_EQ(hex_decode("000FA5ff"), bytes);
  EXPECT_EQ(hex_encode({}), "");
  // The first two have odd lengths; the others are even, so they reach the digit check. A "0x"
  // prefix is refused because x is not a digit.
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
  // The last row covers the two symbols on which the alphabets differ: bytes fb ff bf split into
  // the six-bit values 62, 63, 62, 63.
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
  // Large enough for two chunks each way: encoding splits at 3,145,728 bytes, and decoding splits
  // the 6,666,668 symbols at 4,194,304. The length leaves two bytes over after whole groups of
  // three, so the final chunk also carries padding.
  Bytes bytes(5'000'000);
  // The i / 7 term keeps the pattern from simply repeating every 256 bytes, so a chunk put in the
  // wrong place would show.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
  const std::string text = base64_encode(bytes);
  EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
  EXPECT_EQ(base64_decode(text), bytes);
}

TEST(Base64, StrictDecodingNamesWhatIsWrongAndWhere) {
  struct Case {
    const char* text;
    const char* message;
  };
  // For unused bits, "Zh==" ends in h, value 33 or 100001, whose low four bits should be zero; in
  // "Zm9=", 9 is 61 or 111101, whose low two should be. Length errors report the whole text,
  // padding included, hence 4 for "Z===".
  const Case standard[] = {
      {"Zg", "invalid padding"},                           // padding missing
      {"Zg=", "invalid padding"},                          // short padding
      {"Zg===", "invalid padding"},                        // too much padding
      {"====", "invalid padding"},                         // nothing but padding
      {"Zm9vZ", "invalid length 5"},                       // no padding could mend it
      {"Z===", "invalid length 4"},                        // padding where data belongs
      {"Zm=v", "invalid symbol '=' at offset 2"},          // padding in the middle
      {"Zm9vYg==Zm9v", "invalid symbol '=' at offset 6"},  // data after padding
      {"Zm9v\n", "invalid symbol 0x0A at offset 4"},       // white space
      {" Zm9v", "invalid symbol 0x20 at offset 0"},
      {"Zm9v Zg==", "invalid symbol 0x20 at offset 4"},
      {"Zm9-", "invalid symbol '-' at offset 3"},  // url alphabet
      {"Zm\xC3\xA9", "invalid symbol 0xC3 at offset 2"},
      {"Zh==", "invalid last symbol 'h' at offset 1"},  // unused bits set
      {"Zm9=", "invalid last symbol '9' at offset 2"},
  };
  // Padding is not accepted in this alphabet, so "=" is reported as an invalid symbol even where
  // the standard form needs it.
  const Case url[] = {
      {"Zg==", "invalid symbol '=' at offset 2"},     {"Zm8=", "invalid symbol '=' at offset 3"},
      {"+/+/", "invalid symbol '+' at offset 0"},     {"Z", "invalid length 1"},
      {"Zh", "invalid last symbol 'h' at offset 1"},  {"Zm9v Zg", "invalid symbol 0x20 at offset 4"},
      {"-_9", "invalid last symbol '9' at offset 2"},
  };
  using Decode = Result<Bytes> (*)(std::string_view);
  for (const auto& [decode, cases] : {std::pair<Decode, std::span<const Case>>{base64_decode, standard},
                                      std::pair<Decode, std::span<const Case>>{base64url_decode, url}}) {
    for (const Case& c : cases) {
      const auto decoded = decode(c.text);
      ASSERT_FALSE(decoded) << c.text;
      EXPECT_EQ(decoded.error().code, "invalid_base64");
      EXPECT_EQ(decoded.error().message, c.message) << c.text;
    }
  }
}

TEST(PercentEncode, KeepsOnlyUnreservedAscii) {
  struct Case {
    // A std::string rather than a C string, so that the row with a NUL byte keeps its full length
    // of 2.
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
