// The token a client offers among its subprotocols: proven, refused, or not offered at all.

#include "tovix/net/upgrade_proof.hpp"

#include <gtest/gtest.h>

namespace tovix::net {
namespace {

using Kind = UpgradeProof::Kind;

TEST(UpgradeProof, TheRightTokenProvesTheUpgradeAndTheAnswerNamesThePlainProtocol) {
  struct Case {
    const char* offered;
    Kind kind;
    const char* answer;
  };
  // The space before the comma in "s3cret ,tovix-token.guess" is trimmed, so the first token
  // matches and the second alone causes the refusal. "tovix-token." carries an empty token, which
  // counts as a wrong one and not as none.
  const Case cases[] = {
      {"tovix, tovix-token.s3cret", Kind::proven, "tovix"},
      {"tovix-token.s3cret,tovix-hid", Kind::proven, "tovix-hid"},
      {"tovix-token.s3cret", Kind::proven, ""},
      {"", Kind::none, ""},
      {"tovix", Kind::none, ""},
      {"chat, superchat", Kind::none, ""},
      {"tovix, tovix-token.s3creT", Kind::refused, ""},
      {"tovix, tovix-token.", Kind::refused, ""},
      {"tovix, tovix-token.s3cret ,tovix-token.guess", Kind::refused, ""},
      {"tovix-token.s3cretx", Kind::refused, ""},
  };
  for (const Case& c : cases) {
    const UpgradeProof proof = check_upgrade_proof(c.offered, "s3cret");
    EXPECT_EQ(proof.kind, c.kind) << c.offered;
    // Checked for every kind: the refused rows that offer "tovix" must still answer with an empty
    // name.
    EXPECT_EQ(proof.answer_protocol, c.answer) << c.offered;
  }
}

}  // namespace
}  // namespace tovix::net
