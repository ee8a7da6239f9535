#include "diagnostics/secret_mask.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "tovix/base/ascii.hpp"

namespace tovix_lib::feedback {
namespace {

constexpr std::size_t kTokenPiece = 24;     // a piece this long with letters and digits is a token by itself
constexpr std::size_t kTokenRun = 32;       // a run this long ...
constexpr std::size_t kLongPiece = 13;      // ... with a mixed piece longer than a UUID's groups
constexpr std::size_t kMinMaskedValue = 8;  // shorter values after a key word are flags, not secrets

constexpr std::array<std::string_view, 11> kSecretWords = {"token",         "secret",  "password",  "passwd",
                                                           "authorization", "bearer",  "signature", "cookie",
                                                           "apikey",        "api_key", "credential"};

bool is_run_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '+';
}

// What may stand between a key word and its value: quotes, ":" or "=", blanks.
bool is_key_separator(char c) { return c == '"' || c == '\'' || c == ':' || c == '=' || c == ' ' || c == '\t'; }

bool is_mixed(std::string_view piece) {
  bool digit = false, letter = false;
  for (char c : piece) {
    digit = digit || (c >= '0' && c <= '9');
    letter = letter || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  }
  return digit && letter;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Crockford Base32 as ULIDs write it: digits and upper-case letters but I, L, O and U.
bool is_ulid_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z' && c != 'I' && c != 'L' && c != 'O' && c != 'U');
}

// What the driver journal and the logs name things by: a digest (SHA-256 and its kin, all hexadecimal) or a ULID.
// Such a value is no secret by its shape; after a word that names a secret it is masked all the same.
bool is_digest_or_id(std::string_view run) {
  if (std::all_of(run.begin(), run.end(), is_hex_digit)) return true;
  return run.size() == 26 && std::all_of(run.begin(), run.end(), is_ulid_char);
}

bool looks_like_token(std::string_view run) {
  if (is_digest_or_id(run)) return false;
  std::size_t start = 0;
  bool long_mixed = false;
  while (start <= run.size()) {
    const std::size_t end = std::min(run.find('-', start), run.size());
    const std::string_view piece = run.substr(start, end - start);
    if (is_mixed(piece)) {
      if (piece.size() >= kTokenPiece) return true;
      long_mixed = long_mixed || piece.size() >= kLongPiece;
    }
    start = end + 1;
  }
  return long_mixed && run.size() >= kTokenRun;
}

// Keys whose values are identifiers, however token-shaped: a driver package's key.
bool names_identifier(std::string_view run) {
  const std::string lowered = tovix::ascii::lower(run);
  return lowered == "package_key" || lowered == "packagekey";
}

bool names_secret(std::string_view run) {
  const std::string lowered = tovix::ascii::lower(run);
  for (std::string_view word : kSecretWords) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string mask_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool after_key = false;
  bool after_identifier_key = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_run_char(text[i])) {
      after_key = after_key && is_key_separator(text[i]);
      after_identifier_key = after_identifier_key && is_key_separator(text[i]);
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_run_char(text[end])) ++end;
    const std::string_view run = text.substr(i, end - i);
    if ((after_key && run.size() >= kMinMaskedValue) || (!after_identifier_key && looks_like_token(run))) {
      out += kMasked;
      after_key = false;
      after_identifier_key = false;
    } else {
      out += run;
      after_identifier_key = names_identifier(run);
      after_key = !after_identifier_key && names_secret(run);
    }
    i = end;
  }
  return out;
}

}  // namespace tovix_lib::feedback
