/*
 * Builds the texts that a signed request is made of and decides which paths need a signature.
 * string_to_sign only joins its parts: the caller first hashes the body and client info with
 * sha256_hex, takes a nonce from make_nonce and passes the finished text on to hmac_sha256_hex.
 * requires_signature stands apart and compares a path with templates segment by segment. The
 * functions share no state.
 */
#include "tovix/base/ascii.hpp"
#include "tovix/core/api/signing.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "tovix/base/crypto.hpp"
#include "tovix/base/encoding.hpp"
#include "tovix/base/uuid.hpp"

namespace tovix::api::signing {

std::string sha256_hex(std::string_view bytes) { return hex_encode(crypto::sha256(bytes)); }

// A key longer than the block size is replaced by its digest, as RFC 2104 says.
std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  return hex_encode(crypto::hmac_sha256(key, message));
}

std::string base_path(std::string_view base_url) {
  const auto scheme_end = base_url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const auto after = base_url.substr(scheme_end + 3);
  const auto slash = after.find('/');
  if (slash == std::string_view::npos) return {};
  std::string_view path = after.substr(slash);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

std::string string_to_sign(std::string_view method, std::string_view signed_path, std::string_view body_sha256,
                           std::string_view timestamp, std::string_view nonce, std::string_view client_info_sha256) {
  std::string text = ascii::upper(method);
  // The empty second entry makes the third line of the text blank. It must stay, since both sides
  // have to sign the same seven lines.
  for (std::string_view line : {signed_path, std::string_view(), body_sha256, timestamp, nonce, client_info_sha256}) {
    text += '\n';
    text += line;
  }
  return text;
}

Result<std::string> make_nonce(std::int64_t unix_millis) {
  auto first = Uuid::random_v4();
  if (!first) return std::unexpected(first.error());
  auto second = Uuid::random_v4();
  if (!second) return std::unexpected(second.error());
  // In a version 4 UUID the first 12 hex digits come before the version digit, so both groups are
  // wholly random.
  return std::to_string(unix_millis) + "-" + first->simple().substr(0, 12) + "-" + second->simple().substr(0, 12);
}

}  // namespace tovix::api::signing

namespace tovix::api {

namespace {

std::string_view strip_slashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// Empty pieces are kept, so "a//b" gives "a", "" and "b", and an empty text gives one empty
// segment. The views point into `text`, which must outlive them.
std::vector<std::string_view> segments(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto slash = text.find('/', start);
    parts.push_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// The size test comes first because front() and back() are undefined on an empty segment.
bool is_placeholder(std::string_view segment) {
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

bool requires_signature(std::string_view path, const std::vector<std::string>& templates) {
  const auto path_parts = segments(strip_slashes(path.substr(0, path.find('?'))));
  for (const std::string& candidate : templates) {
    const auto template_parts = segments(strip_slashes(candidate));
    // Equal counts are required, so a placeholder stands for exactly one segment and the index
    // below fits both lists.
    if (template_parts.size() != path_parts.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < path_parts.size() && match; ++i)
      match = is_placeholder(template_parts[i]) || template_parts[i] == path_parts[i];
    if (match) return true;
  }
  return false;
}

}  // namespace tovix::api
