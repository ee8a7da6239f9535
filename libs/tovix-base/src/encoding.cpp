#include "tovix/base/encoding.hpp"

#include <algorithm>

#include "base64_block.hpp"

namespace tovix {
namespace {

constexpr char lower_hex[] = "0123456789abcdef";
constexpr char upper_hex[] = "0123456789ABCDEF";

char upper_hex_digit(unsigned value) { return upper_hex[value & 0xf]; }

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

int base64url_value(char c) {
  if (c == '-') return 62;
  if (c == '_') return 63;
  if (c == '+' || c == '/') return -1;
  return base64_value(c);
}

// A symbol as a message shows it: printable ASCII quoted, any other byte in hex.
std::string shown_symbol(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b > 0x20 && b < 0x7f) return std::string("'") + c + "'";
  return std::string("0x") + upper_hex_digit(b >> 4) + upper_hex_digit(b & 0xf);
}

// Checks the whole text before anything is decoded, so that every fault is named by what and where it is:
// "invalid symbol 'X' at offset N", "invalid length N", "invalid padding", "invalid last symbol 'X' at offset N"
// (one whose unused bits are not zero). `padded`: "=" padding is required where the length needs it, else refused.
// Returns the number of padding symbols.
Result<std::size_t> check_base64(std::string_view text, int (*value)(char), bool padded) {
  std::size_t data_length = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (value(text[i]) >= 0) continue;
    const bool padding_run = padded && text[i] == '=' && text.find_first_not_of('=', i) == std::string_view::npos;
    if (!padding_run)
      return fail("invalid_base64", "invalid symbol " + shown_symbol(text[i]) + " at offset " + std::to_string(i));
    data_length = i;
    break;
  }
  const std::size_t padding = text.size() - data_length;
  const std::size_t tail = data_length % 4;  // symbols of the last, partial group
  if (tail == 1) return fail("invalid_base64", "invalid length " + std::to_string(text.size()));
  const std::size_t needed = padded && tail != 0 ? 4 - tail : 0;
  if (padding != needed) return fail("invalid_base64", "invalid padding");
  if (tail != 0) {
    const std::size_t last = data_length - 1;
    const int unused_mask = tail == 2 ? 0xf : 0x3;
    if ((value(text[last]) & unused_mask) != 0)
      return fail("invalid_base64",
                  "invalid last symbol " + shown_symbol(text[last]) + " at offset " + std::to_string(last));
  }
  return padding;
}

// The system's coder takes int lengths; whole groups keep chunks independent.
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
    block.resize((n + 2) / 3 * 4 + 1);  // room for a NUL the coder may add
    const std::size_t written = encode_base64_block(bytes.subspan(at, n), block.data());
    text.append(block.data(), written);
  }
  return text;
}

Result<Bytes> base64_decode(std::string_view text) {
  // The system's decoder may skip white space and keeps padding bytes, so the text is checked whole first.
  auto padding = check_base64(text, base64_value, true);
  if (!padding) return std::unexpected(std::move(padding.error()));

  Bytes bytes;
  bytes.resize(text.size() / 4 * 3);
  std::size_t out = 0;
  for (std::size_t at = 0; at < text.size(); at += decode_chunk) {
    const std::size_t n = std::min(decode_chunk, text.size() - at);
    const int written = decode_base64_block(text.substr(at, n), bytes.data() + out);
    if (written < 0) return fail("invalid_base64", "malformed Base64");
    out += static_cast<std::size_t>(written);
  }
  bytes.resize(out - *padding);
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
  if (auto checked = check_base64(text, base64url_value, false); !checked)
    return std::unexpected(std::move(checked.error()));
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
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
