// A LAN upload request's target as Beast hands it over, through the readers of the upload server: the split into
// path and query, the query values the routes read (the upload token "t", the trusted secret "s", the upload's
// "name"), the language, and the answers and events built from them. Every value read is valid UTF-8 and every
// answer and event is JSON that gives the value back; a value sent percent-encoded reads back as itself.

#include <cstdint>
#include <string>

#include "basemaps/image_type.hpp"
#include "basemaps/lan_request.hpp"
#include "fuzz_check.hpp"
#include "tovix/base/json.hpp"

namespace {

using tovix::fuzz::check;
namespace lan = tovix_lib::lan_upload;
namespace json = tovix::json;

// The JSON text's string value, or none.
std::optional<std::string> string_of(const std::string& text) {
  const auto value = json::parse(text);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->as_string());
}

std::string percent_encoded(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tovix::fuzz::text_of(data, size);

  const auto target = lan::split_target(input);
  if (input.find('?') == std::string_view::npos)
    check(target.path == input && target.query.empty(), "a target without \"?\" is all path");
  else
    check(std::string(target.path) + "?" + std::string(target.query) == input, "path and query make the target");

  for (const std::string_view key : {"t", "s", "name"}) {
    const auto value = lan::query_param(target.query, key);
    if (!value) continue;
    check(json::lossy_utf8(*value) == *value, "a query value is valid UTF-8");
    check(string_of(lan::json_string(*value)) == *value, "a value's JSON string reads back as the value");
    const std::string event =
        lan::event_json({"uploading", key == "t" ? *value : "", key == "name" ? std::optional(*value) : std::nullopt});
    const auto tree = json::parse(event);
    check(tree && tree->is_object(), "an event is a JSON object");
    const auto body = json::parse(lan::error_body(*value));
    const auto* code = body && body->is_object() ? body->find("code") : nullptr;
    check(code && code->is_string() && code->as_string() == *value, "an error body gives its code back");
  }

  const std::string encoded = "a=1&name=" + percent_encoded(input) + "&t=x";
  check(lan::query_param(encoded, "name") == json::lossy_utf8(input), "a percent-encoded value reads back");
  check(lan::query_param(encoded, "nam") == std::nullopt, "keys match whole");

  const auto language = lan::upload_language(input);
  check(language == "zh-CN" || language == "en-US", "the language is one of two");

  if (const auto type = tovix_lib::basemaps::sniff_image_type(input))
    check(tovix_lib::basemaps::mime_type(*type).starts_with("image/"), "a sniffed type has an image MIME type");
  return 0;
}
