// A LAN upload request through the readers of the upload server. The input as a target: the split into path and
// query, the query values the routes read (the upload token "t", the trusted secret "s", the upload's "name"), the
// language, and the answers and events built from them. Every value read is valid UTF-8 and every answer and event
// is JSON that gives the value back; a value sent percent-encoded reads back as itself.
// The input as a request head, when Beast parses it as the server does: the route it takes, who it is admitted as
// and the upload's name. A route follows from the method, the path and the body framing alone; only the live
// token's exact value admits by token, and only a non-empty secret goes on to the trust store's check.

#include <cstdint>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "basemaps/image_type.hpp"
#include "basemaps/lan_request.hpp"
#include "basemaps/lan_routes.hpp"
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

namespace http = boost::beast::http;
constexpr std::string_view kLiveToken = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kTrustedSecret = "0123456789abcdef0123456789abcdef";

// The head Beast reads from the input with the server's limits, when the input holds a whole one.
std::optional<http::request_header<>> parsed_head(std::string_view input) {
  http::request_parser<http::empty_body> parser;
  parser.header_limit(16 * 1024);
  parser.body_limit(boost::none);
  parser.eager(false);
  boost::beast::error_code ec;
  std::size_t used = 0;
  while (!parser.is_header_done() && used < input.size()) {
    const std::size_t n = parser.put(boost::asio::buffer(input.data() + used, input.size() - used), ec);
    if (ec || n == 0) break;
    used += n;
  }
  if (!parser.is_header_done()) return std::nullopt;
  return parser.release().base();
}

bool is_one_of_the_routes(http::verb method, std::string_view path, lan::Route route) {
  using lan::Route;
  switch (route) {
    case Route::phone_page:
      return method == http::verb::get && path == "/";
    case Route::ping:
      return method == http::verb::get && path == "/api/ping";
    case Route::favicon:
      return method == http::verb::get && path == "/favicon.ico";
    case Route::apk:
      return method == http::verb::get && path == "/app/tovix.apk";
    case Route::upload:
      return method == http::verb::post && path == "/api/upload";
    case Route::not_found:
    case Route::bad_request:
      return true;
  }
  return false;
}

void check_head(http::request_header<>& head) {
  const std::string target(head.target());
  const auto parts = lan::split_target(target);
  const lan::Route route = lan::choose_route(head);
  check((route == lan::Route::bad_request) == !lan::transfer_coding_acceptable(head),
        "only a body framing the server will not guess at is a bad request");
  check(is_one_of_the_routes(head.method(), parts.path, route), "a route answers its own method and path only");
  if (route == lan::Route::not_found)
    for (const auto known :
         {lan::Route::phone_page, lan::Route::ping, lan::Route::favicon, lan::Route::apk, lan::Route::upload})
      check(!is_one_of_the_routes(head.method(), parts.path, known), "a known method and path is never unrouted");

  // Another query leaves the route as it was.
  head.target(std::string(parts.path) + "?t=" + std::string(kLiveToken));
  check(lan::choose_route(head) == route, "the query does not choose the route");
  head.target(target);

  lan::LanUploadState live;
  live.issue(std::string(kLiveToken));
  lan::LanUploadState none;
  const auto token = lan::query_param(parts.query, "t");
  const auto secret = lan::query_param(parts.query, "s");
  const lan::Admission admitted = lan::admission_of(parts.query, live);
  using By = lan::Admission::By;
  check((admitted.by == By::upload_token) == (token == kLiveToken), "only the live token's exact value admits by it");
  if (admitted.by == By::upload_token) check(admitted.token == kLiveToken, "the admitted token is the live one");
  if (admitted.by == By::trusted_secret)
    check(!admitted.secret.empty() && admitted.secret == secret, "the secret checked is the one presented");
  if (admitted.by == By::nobody) check(secret.value_or("").empty() && token != kLiveToken, "nobody is only refused");
  const lan::Admission without_tokens = lan::admission_of(parts.query, none);
  check(without_tokens.by != By::upload_token, "without a live token nobody is admitted by one");
  check(!lan::trusted_secret_matches(std::nullopt, admitted.secret), "without a trusted phone no secret matches");
  check(
      lan::trusted_secret_matches(std::string(kTrustedSecret), admitted.secret) == (admitted.secret == kTrustedSecret),
      "only the trusted phone's exact secret matches");

  const lan::UploadNaming naming = lan::upload_naming(head, parts.query);
  check(naming.file_name == lan::query_param(parts.query, "name").value_or("screenshot.jpg"),
        "the upload is named by the query, else by default");
  check(json::lossy_utf8(naming.file_name) == naming.file_name, "the upload's name is valid UTF-8");
  check(naming.language == "zh-CN" || naming.language == "en-US", "the upload's language is one of two");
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
    const std::string event = lan::event_json(
        {"uploading", key == "t" ? *value : "", key == "name" ? std::optional(*value) : std::nullopt});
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

  if (auto head = parsed_head(input)) check_head(*head);
  return 0;
}
