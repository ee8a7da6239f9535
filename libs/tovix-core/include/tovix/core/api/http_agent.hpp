#pragma once
// The cloud client's one HTTP agent over libcurl: TLS with the system's root certificates, no proxy, a deadline
// over the whole exchange (redirects and the body included), and redirects followed here rather than by libcurl so
// that every hop is checked: only http and https, plain http only to a loopback host when asked, and the
// credential headers never carried to another origin. Idle connections are kept for reuse, but a request is put
// on the wire at most once per perform: a reused connection that dies before the answer is a "network_error", not a
// silent second send. Safe for concurrent use.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovix/base/clock.hpp"
#include "tovix/base/error.hpp"

namespace tovix::api {

struct HttpSettings {
  std::string user_agent;
  std::chrono::milliseconds request_timeout{15'000};  // the whole exchange
  std::chrono::milliseconds connect_timeout{30'000};  // each connection attempt, within the deadline
  int max_redirects = 4;                              // the next redirect response fails the request
  // What the deadline and the stall time-out are measured on.
  std::shared_ptr<const Clock> clock = shared_system_clock();
};

struct HttpHeader {
  std::string name;
  std::string value;
  bool credential = false;  // dropped when a redirect leads to another origin
};

struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<HttpHeader> headers;  // sent in this order
  std::string body;                 // empty: no body
  // Plain http only to a loopback host: for requests that carry tokens or signatures.
  bool https_unless_loopback = false;
  // A signature covers the first hop's method, path and nonce: a redirect is refused ("network_error") rather than
  // sent with a signature that no longer fits it or a nonce the service has seen.
  bool refuse_redirects = false;
  std::size_t body_limit = SIZE_MAX;
  // Set for a large download: no deadline over the whole exchange, but a failure once no byte has come for this
  // long, so a slow line still finishes and a dead one does not hang.
  std::optional<std::chrono::milliseconds> stall_timeout{};
  // Set to stream the final answer's body instead of keeping it: `on_head` is called once with the status and
  // the raw Content-Length text when the final answer (not a redirect, status below 400) begins, then `on_body`
  // with each piece as it arrives. Either returning false ends the transfer (the response then has a body_error).
  // The body of a redirect or of an answer with status 400 or above is discarded unread.
  std::function<bool(std::uint16_t status, const std::optional<std::string>& content_length)> on_head{};
  std::function<bool(std::string_view piece)> on_body{};
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::optional<std::string> content_type;
  std::string body;
  // Set when the status arrived but the body could not be read whole (too long, cut off, deadline).
  std::optional<std::string> body_error;
};

class HttpAgent {
 public:
  explicit HttpAgent(HttpSettings settings);
  ~HttpAgent();
  HttpAgent(const HttpAgent&) = delete;
  HttpAgent& operator=(const HttpAgent&) = delete;

  // The final answer after redirects, or "network_error" with libcurl's text (or ours) when none arrived.
  Result<HttpResponse> perform(HttpRequest request) const;

  const HttpSettings& settings() const { return settings_; }

 private:
  class HandlePool;
  HttpSettings settings_;
  std::unique_ptr<HandlePool> pool_;
};

// True for "localhost", 127.0.0.0/8 and ::1.
bool is_loopback_host(std::string_view host);

}  // namespace tovix::api
