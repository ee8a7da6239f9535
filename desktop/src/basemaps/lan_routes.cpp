/*
 * Turns a parsed request head into the decisions the connection acts on, without answering
 * anything itself. choose_route runs first and checks the body's framing before the path;
 * admission_of and upload_naming then read the query of the chosen request. Token validity comes
 * from the LanUploadState passed in, and a presented secret still has to go through
 * trusted_secret_matches.
 */
#include "basemaps/lan_routes.hpp"

#include <algorithm>
#include <vector>

#include <boost/beast/http/rfc7230.hpp>

#include "basemaps/lan_request.hpp"
#include "tovix/base/secret.hpp"
#include "tovix/base/ascii.hpp"

namespace tovix_lib::lan_upload {

namespace http = boost::beast::http;

namespace {

std::string_view view_of(boost::beast::string_view text) { return {text.data(), text.size()}; }

}  // namespace

bool transfer_coding_acceptable(const http::request_header<>& head) {
  std::vector<std::string> codings;
  // The header may be repeated, and each line may list several codings; all are gathered in order,
  // lower-cased.
  for (auto [field, end] = head.equal_range(http::field::transfer_encoding); field != end; ++field)
    for (const auto& coding : http::token_list(field->value())) codings.push_back(tovix::ascii::lower(view_of(coding)));
  // No codings is fine only when the header is absent; one that is present but yields no token is
  // refused.
  if (codings.empty()) return head.find(http::field::transfer_encoding) == head.end();
  // "gzip, chunked" passes; "chunked, gzip" fails on the last coding and "chunked, chunked" on the
  // count.
  return codings.back() == "chunked" && std::count(codings.begin(), codings.end(), "chunked") == 1 &&
         head.find(http::field::content_length) == head.end();
}

Route choose_route(const http::request_header<>& head) {
  if (!transfer_coding_acceptable(head)) return Route::bad_request;
  const Target target = split_target(view_of(head.target()));
  const auto method = head.method();
  if (method == http::verb::get) {
    if (target.path == "/") return Route::phone_page;
    if (target.path == "/api/ping") return Route::ping;
    if (target.path == "/favicon.ico") return Route::favicon;
    if (target.path == "/app/tovix.apk") return Route::apk;
  }
  if (method == http::verb::post && target.path == "/api/upload") return Route::upload;
  return Route::not_found;
}

Admission admission_of(std::string_view query, LanUploadState& state) {
  std::string token = query_param(query, "t").value_or("");
  if (state.token_valid(token)) return {Admission::By::upload_token, std::move(token), {}};
  std::string secret = query_param(query, "s").value_or("");
  // Stopping here keeps an empty secret from being admitted as trusted_secret.
  if (secret.empty()) return {};
  return {Admission::By::trusted_secret, {}, std::move(secret)};
}

bool trusted_secret_matches(const std::optional<std::string>& trusted, std::string_view presented) {
  // With no stored secret the test ends at false, so nothing matches.
  return trusted && tovix::same_secret(*trusted, presented);
}

UploadNaming upload_naming(const http::request_header<>& head, std::string_view query) {
  const auto language = head.find(http::field::accept_language);
  // The default covers a missing name only: "name=" gives an empty file name.
  return {query_param(query, "name").value_or("screenshot.jpg"),
          upload_language(language == head.end() ? std::string_view{} : view_of(language->value()))};
}

}  // namespace tovix_lib::lan_upload
