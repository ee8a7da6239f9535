/*
 * Compares hashes, MACs and AES-GCM output with known hex vectors, then checks that opening
 * refuses altered input and that random draws differ. The helpers turn hex into the strings and
 * fixed arrays that the crypto calls take, and results go back to hex for comparison, so a
 * mismatch prints readably.
 */
#include "tovix/base/crypto.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tovix/base/encoding.hpp"

namespace tovix::crypto {
namespace {

std::string bytes_of_hex(std::string_view hex) {
  // value() throws on malformed hex, so a mistyped vector fails the test instead of passing on as
  // empty data.
  const auto bytes = hex_decode(hex).value();
  return std::string(bytes.begin(), bytes.end());
}

// The hex must decode to at most N bytes, because the copy is not bounded by the array; a shorter
// text leaves zeros at the end.
template <std::size_t N>
std::array<std::uint8_t, N> array_of_hex(std::string_view hex) {
  const auto bytes = hex_decode(hex).value();
  std::array<std::uint8_t, N> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

TEST(Crypto, HashesAndMacMatchTheirPublishedVectors) {
  EXPECT_EQ(hex_encode(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_encode(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // RFC 4231, cases 2 and 6: a short key, and one longer than the block that is hashed first.
  EXPECT_EQ(hex_encode(hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hex_encode(hmac_sha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  // Feeding "a", "" and "bc" must give the digest of "abc": splitting the input, or adding an
  // empty piece, changes nothing.
  Md5 md5;
  md5.update("a");
  md5.update("");
  md5.update("bc");
  EXPECT_EQ(hex_encode(md5.finish()), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Crypto, AesGcmSealsAsPublishedAndRefusesAChangedByte) {
  // The published GCM test cases 13-15 (AES-256, a 96-bit nonce, no associated data).
  const struct {
    const char *key, *nonce, *plain, *sealed;
  } cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
       "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
       "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de65"
       "7ba637b391aafd255",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0"
       "abcc9f662898015adb094dac5d93471bdec1a502270e3cc6c"},
  };
  for (const auto& c : cases) {
    const auto key = array_of_hex<32>(c.key);
    const auto nonce = array_of_hex<12>(c.nonce);
    const auto sealed = aes_256_gcm_seal(key, nonce, bytes_of_hex(c.plain));
    ASSERT_TRUE(sealed) << sealed.error();
    // The sealed form is the ciphertext followed by a 16-byte tag. The empty plaintext shows this:
    // its 32 hex digits are the tag alone.
    EXPECT_EQ(hex_encode(std::span(reinterpret_cast<const std::uint8_t*>(sealed->data()), sealed->size())), c.sealed);
    EXPECT_EQ(aes_256_gcm_open(key, nonce, *sealed).value(), bytes_of_hex(c.plain));
    // The last byte belongs to the tag; the first belongs to the ciphertext, or to the tag when
    // the plaintext is empty. One flipped bit in either must be refused.
    for (const std::size_t at : {std::size_t{0}, sealed->size() - 1}) {
      std::string changed = *sealed;
      changed[at] = static_cast<char>(changed[at] ^ 0x01);
      const auto opened = aes_256_gcm_open(key, nonce, changed);
      ASSERT_FALSE(opened) << c.sealed << " changed at " << at;
      EXPECT_EQ(opened.error().code, "unsealable");
    }
    auto other_key = key;
    other_key[31] ^= 0x80;
    EXPECT_FALSE(aes_256_gcm_open(other_key, nonce, *sealed));
  }
  // Five bytes cannot hold a 16-byte tag, so this must fail with the same code as altered data.
  EXPECT_EQ(aes_256_gcm_open({}, {}, "short").error().code, "unsealable");
}

TEST(Crypto, RandomBytesDifferDrawToDraw) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    // The array is zeroed on each pass, so a call that reported success without writing would
    // produce duplicates, and the set would end up smaller than 100.
    std::array<std::uint8_t, 16> drawn{};
    ASSERT_TRUE(random_bytes(drawn));
    seen.insert(hex_encode(drawn));
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace tovix::crypto
