/*
 * Splits a comma-separated offer in one pass, counting the items with the token prefix and keeping
 * the first other non-empty one. No token gives the default result, one wrong token refuses the
 * whole offer, and only a proven result carries a protocol name.
 */
#include "tovix/net/upgrade_proof.hpp"

#include "tovix/base/secret.hpp"

namespace tovix::net {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

UpgradeProof check_upgrade_proof(std::string_view offered_protocols, std::string_view token) {
  std::size_t tokens = 0;
  bool every_token_right = true;
  std::string_view plain;
  while (true) {
    const auto comma = offered_protocols.find(',');
    const std::string_view item = trim(offered_protocols.substr(0, comma));
    if (item.starts_with(kTokenProtocolPrefix)) {
      // Several token protocols: every one must be right, so that offering many guesses at once gains nothing.
      ++tokens;
      // The comparison stands left of && so that it still runs after an earlier mismatch.
      every_token_right = tovix::same_secret(token, item.substr(kTokenProtocolPrefix.size())) && every_token_right;
    } else if (!item.empty() && plain.empty()) {
      plain = item;
    }
    if (comma == std::string_view::npos) break;
    offered_protocols.remove_prefix(comma + 1);
  }
  if (tokens == 0) return {};
  if (!every_token_right) return {.kind = UpgradeProof::Kind::refused, .answer_protocol = {}};
  // Copied because plain only views the caller's text; empty when the offer held nothing but
  // tokens.
  return {.kind = UpgradeProof::Kind::proven, .answer_protocol = std::string(plain)};
}

}  // namespace tovix::net
