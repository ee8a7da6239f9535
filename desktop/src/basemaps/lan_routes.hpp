#pragma once
// How the LAN upload server reads a request once Beast has parsed its head: the route that answers it, who a ping or
// an upload is admitted as, and the upload's name and language. Nothing here does I/O, so the server and the fuzz
// target read requests the same way.

#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>

#include "basemaps/lan_upload_state.hpp"

namespace tovix_lib::lan_upload {

enum class Route {
  phone_page,   // GET /
  ping,         // GET /api/ping
  favicon,      // GET /favicon.ico
  apk,          // GET /app/tovix.apk
  upload,       // POST /api/upload
  not_found,    // any other method or path (paths compare exactly, the query aside)
  bad_request,  // a body framing the server will not guess at
};

// A request body is framed by chunks only when chunked is its last and only once applied coding, with no
// Content-Length beside it; any other Transfer-Encoding leaves the length unknown, and guessing it would let the
// rest pass as a second request.
bool transfer_coding_acceptable(const boost::beast::http::request_header<>& head);

Route choose_route(const boost::beast::http::request_header<>& head);

// Who presents a ping or an upload. A live upload token "t" comes first; an upload without one may present the
// trusted phone's secret "s", which the caller still checks against the trust store (it is a file, read off the
// I/O threads). A ping is admitted only by a token.
struct Admission {
  enum class By { upload_token, trusted_secret, nobody };
  By by = By::nobody;
  std::string token;   // the live token, for upload_token
  std::string secret;  // the presented secret, never empty, for trusted_secret
};
Admission admission_of(std::string_view query, LanUploadState& state);

// The trust store's secret (none without a trusted phone) against the presented one, in constant time.
bool trusted_secret_matches(const std::optional<std::string>& trusted, std::string_view presented);

struct UploadNaming {
  std::string file_name;  // the query's "name", else "screenshot.jpg"
  std::string language;   // "zh-CN" or "en-US", from Accept-Language
};
UploadNaming upload_naming(const boost::beast::http::request_header<>& head, std::string_view query);

}  // namespace tovix_lib::lan_upload
