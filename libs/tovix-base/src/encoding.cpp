#include "tovix/base/encoding.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace tovix {
namespace {

constexpr char lower_hex[] = "0123456789abcdef";
constexpr char upper_hex[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// OpenSSL takes int lengths; whole groups keep chunks independent.
constexpr std::size_t encode_chunk = 3 * (std::size_t{1} << 20);
constexpr std::size_t decode_chunk = 4 * (std::size_t{1} << 20);

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    text.push_back(lower_hex[b >> 4]);
    text.push_back(lower_hex[b & 0xf]);
  }
  return text;
}

Result<Bytes> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return fail("invalid_hex", "odd number of hex digits");
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_value(text[i]);
    const int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return fail("invalid_hex", "not a hex digit");
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::string block;
  for (std::size_t at = 0; at < bytes.size(); at += encode_chunk) {
    const std::size_t n = std::min(encode_chunk, bytes.size() - at);
    block.resize((n + 2) / 3 * 4 + 1);  // EVP_EncodeBlock adds a NUL
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(block.data()), bytes.data() + at,
                                        static_cast<int>(n));
    text.append(block.data(), static_cast<std::size_t>(written));
  }
  return text;
}

Result<Bytes> base64_decode(std::string_view text) {
  // EVP_DecodeBlock skips white space and keeps padding bytes, so the shape is checked here first.
  if (text.size() % 4 != 0) return fail("invalid_base64", "length is not a multiple of four");
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data_length = text.size() - padding;
  for (std::size_t i = 0; i < data_length; ++i) {
    if (base64_value(text[i]) < 0) return fail("invalid_base64", "not a Base64 character");
  }
  if (padding > 0) {
    const int last = base64_value(text[data_length - 1]);
    if ((padding == 1 && (last & 0x3) != 0) || (padding == 2 && (last & 0xf) != 0)) {
      return fail("invalid_base64", "non-zero bits after the last byte");
    }
  }

  Bytes bytes;
  bytes.resize(text.size() / 4 * 3);
  std::size_t out = 0;
  for (std::size_t at = 0; at < text.size(); at += decode_chunk) {
    const std::size_t n = std::min(decode_chunk, text.size() - at);
    const int written = EVP_DecodeBlock(bytes.data() + out, reinterpret_cast<const unsigned char*>(text.data() + at),
                                        static_cast<int>(n));
    if (written < 0) return fail("invalid_base64", "malformed Base64");
    out += static_cast<std::size_t>(written);
  }
  bytes.resize(out - padding);
  return bytes;
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  std::string text = base64_encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

Result<Bytes> base64url_decode(std::string_view text) {
  if (text.size() % 4 == 1) return fail("invalid_base64", "impossible length");
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-') {
      c = '+';
    } else if (c == '_') {
      c = '/';
    } else if (c == '+' || c == '/' || c == '=') {
      return fail("invalid_base64", "not a base64url character");
    }
  }
  standard.append((4 - standard.size() % 4) % 4, '=');
  return base64_decode(standard);
}

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(c);
    } else {
      const auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(upper_hex[b >> 4]);
      out.push_back(upper_hex[b & 0xf]);
    }
  }
  return out;
}

}  // namespace tovix
