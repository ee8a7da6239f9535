/*
 * Checks the signing helpers against published digests and hand-written texts, without a server or
 * a client. The hash tests pin the primitives, the text tests pin the exact bytes that get signed,
 * and the last test runs the path matcher over the client's default template list. Most
 * expectations are tables, with the failing input or case number printed on a mismatch.
 */
#include "tovix/core/api/signing.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "tovix/core/api/client.hpp"

namespace tovix::api {
namespace {

TEST(Signing, HmacSha256MatchesTheRfc4231Vectors) {
  struct Case {
    std::string key;
    std::string data;
    std::string mac;  // case 5 lists only the first 128 bits
  };
  // The key is the 25 bytes 0x01 to 0x19, built in a loop.
  const std::string key25 = [] {
    std::string k;
    for (char c = 1; c <= 25; ++c) k += c;
    return k;
  }();
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {key25, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  int number = 0;
  for (const Case& c : cases) {
    ++number;
    // The result is cut to the length of the expected text, so the fifth case compares 32 hex
    // digits and the others all 64.
    EXPECT_EQ(signing::hmac_sha256_hex(c.key, c.data).substr(0, c.mac.size()), c.mac) << "test case " << number;
  }
}

TEST(Signing, Sha256OfEmptyInputAndOfText) {
  // Empty input must still give a real digest, since a request without a body has one to sign too.
  EXPECT_EQ(signing::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(signing::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Signing, BasePathIsThePathAfterTheHostWithoutFinalSlashes) {
  // The cases cover the three ways to an empty result: no path at all, a path of slashes only, and
  // no scheme. The last one shows that a query stays part of the path.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://api.tovix.app/api/v1", "/api/v1"},
      {"https://api.tovix.app/api/v1///", "/api/v1"},
      {"http://127.0.0.1:8000", ""},
      {"http://127.0.0.1:8000/", ""},
      {"api.tovix.app/api/v1", ""},  // no "://"
      {"https://h/a/b?x=1", "/a/b?x=1"},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(signing::base_path(url), path) << url;
}

TEST(Signing, StringToSignHasSevenLinesWithoutFinalNewline) {
  // Seven lines need six line breaks. The method is passed in lower case to show that it is
  // raised, and the two breaks in a row after the path are the blank third line.
  EXPECT_EQ(signing::string_to_sign("post", "/api/v1/auth/anonymous?x=1", "bd", "1700000000", "n-1", "cd"),
            "POST\n/api/v1/auth/anonymous?x=1\n\nbd\n1700000000\nn-1\ncd");
}

TEST(Signing, NonceIsMillisecondsAndTwoTwelveDigitHexGroupsAndFresh) {
  const std::regex form("^1700000000123-[0-9a-f]{12}-[0-9a-f]{12}$");
  const std::string first = signing::make_nonce(1700000000123).value();
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  // Both nonces use the same time, so only the random groups can make them differ.
  EXPECT_NE(first, signing::make_nonce(1700000000123).value());
}

TEST(Signing, PathTemplatesMatchSegmentBySegmentIgnoringQueryAndOuterSlashes) {
  // The expectations below depend on this list, so a change to the default paths may need a change
  // here.
  const auto templates = default_signature_required_paths();
  const std::pair<std::string_view, bool> cases[] = {
      {"/profiles/abc/runtime-token", true},
      {"/profiles/abc/runtime-token?x=1", true},
      {"/profiles/abc/runtime-token/", true},
      {"profiles/abc/runtime-token", true},
      {"/profiles/abc/def/runtime-token", false},
      {"/basemaps//download-url", true},  // a placeholder matches an empty segment
      {"/basemaps/upload-sessions", true},
      {"/basemaps/upload-sessions/u1/complete", false},
      {"/Basemaps/upload-sessions", false},
      {"/auth/me", false},
      {"/feedback/logs", true},
      {"/driver-packages/lookup?debug", true},
  };
  for (const auto& [path, signed_] : cases) EXPECT_EQ(requires_signature(path, templates), signed_) << path;
  // Without templates no path needs a signature.
  EXPECT_FALSE(requires_signature("/anything", {}));
  EXPECT_TRUE(requires_signature("/a//b", {"/a/{x}/b"}));  // a//b has three segments
  // The doubled slash is not folded: three segments on one side and two on the other cannot match.
  EXPECT_FALSE(requires_signature("/a//b", {"/a/b"}));
}

}  // namespace
}  // namespace tovix::api
