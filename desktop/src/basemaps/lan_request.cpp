/*
 * Reads text out of request targets and builds the JSON that goes back. Incoming, split_target
 * cuts views and query_param turns one piece into an owned, decoded string. Outgoing, strings pass
 * through json_string, so odd bytes in a file name cannot break an answer or event; a base map's
 * record is the exception, as it is JSON already.
 */
#include "basemaps/lan_request.hpp"

#include "tovix/base/ascii.hpp"
#include "tovix/base/json_write.hpp"

namespace tovix_lib::lan_upload {
namespace {

// -1 marks a non-digit, so callers test for >= 0: 0 is a valid digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode_component(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < value.size() && hex_value(value[i + 1]) >= 0 && hex_value(value[i + 2]) >= 0) {
      // "%6a" gives 6 * 16 + 10 = 106, "j". The bound above needs both digits inside the value, so
      // "%4" stays as it stands.
      bytes += static_cast<char>(hex_value(value[i + 1]) * 16 + hex_value(value[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // Repaired only once all bytes are joined, since one character may span several escapes.
  return tovix::json::lossy_utf8(bytes);
}

}  // namespace

Target split_target(std::string_view target) {
  const auto mark = target.find('?');
  // Both views point into the caller's text, which must outlive the Target.
  if (mark == std::string_view::npos) return {target, {}};
  return {target.substr(0, mark), target.substr(mark + 1)};
}

std::optional<std::string> query_param(std::string_view query, std::string_view key) {
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // The key is compared undecoded, and a piece without "=" is passed over: "t&t=abc" gives "abc"
    // for "t".
    if (const auto eq = piece.find('='); eq != std::string_view::npos && piece.substr(0, eq) == key)
      return decode_component(piece.substr(eq + 1));
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::string upload_language(std::string_view accept_language) {
  return tovix::ascii::lower(accept_language).find("zh") != std::string::npos ? "zh-CN" : "en-US";
}

std::string json_string(std::string_view text) {
  // The answers name only \t \n \r among the control characters; the rest, backspace and form feed too, as \u00xx.
  return tovix::json::quoted_string(text, tovix::json::Controls::hex);
}

std::string error_body(std::string_view code) { return R"({"ok":false,"code":)" + json_string(code) + "}"; }

std::string event_json(const LanUploadEvent& event) {
  std::string out = R"({"phase":)" + json_string(event.phase) + R"(,"token":)" + json_string(event.token);
  if (event.filename) out += R"(,"filename":)" + json_string(*event.filename);
  // Appended unquoted, so it must already be valid JSON.
  if (event.basemap_json) out += R"(,"basemap":)" + *event.basemap_json;
  if (event.code) out += R"(,"code":)" + json_string(*event.code);
  out += '}';
  return out;
}

}  // namespace tovix_lib::lan_upload
