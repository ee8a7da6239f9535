#include "tovix/base/ascii.hpp"
#include "tovix/base/ip_address_text.hpp"
#include "tovix/core/api/http_agent.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <cstring>
#include <mutex>

namespace tovix::api {

namespace {

constexpr std::size_t kIdleHandles = 8;

Error network_error(std::string message) { return Error{"network_error", std::move(message)}; }

using ascii::lower;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

Result<Origin> origin_of(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return std::unexpected(network_error("out of memory"));
  Origin origin;
  const auto part = [&](CURLUPart which, unsigned flags, std::string& out) {
    char* text = nullptr;
    if (curl_url_get(parsed, which, &text, flags) != CURLUE_OK) return false;
    out = lower(text);
    curl_free(text);
    return true;
  };
  const bool ok = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                  part(CURLUPART_SCHEME, 0, origin.scheme) && part(CURLUPART_HOST, 0, origin.host) &&
                  part(CURLUPART_PORT, CURLU_DEFAULT_PORT, origin.port);
  curl_url_cleanup(parsed);
  if (!ok) return std::unexpected(network_error("invalid URL"));
  return origin;
}

// Header values come partly from outside (the page's language, the server's tokens): a CR or LF would start a
// header of its own, so no control character is sent at all.
Result<void> check_header(const HttpHeader& header) {
  for (unsigned char c : header.value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f)
      return std::unexpected(network_error("header " + header.name + " holds a control character"));
  }
  return {};
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Exchange {
  const HttpRequest* request = nullptr;
  CURL* handle = nullptr;
  int sends = 0;  // requests libcurl was about to put on the wire
  bool headers_done = false;
  bool too_large = false;
  bool has_location = false;
  bool head_streamed = false;  // on_head was called for this answer
  bool stalled = false;
  const Clock* clock = nullptr;
  Clock::time_point last_byte{};
  std::optional<std::string> content_type;
  std::optional<std::string> content_length;
  std::string body;

  long status() const {
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
  // A streamed answer's body goes to on_body: only the final answer's, and only below 400.
  bool streams() const {
    const long code = status();
    return code < 400 && !(is_redirect(code) && has_location);
  }
  bool stream_head() {
    head_streamed = true;
    return request->on_head(static_cast<std::uint16_t>(status()), content_length);
  }
};

std::string_view header_value(std::string_view line, std::size_t colon) {
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  return value;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  exchange.last_byte = exchange.clock->now();
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // An interim answer's headers do not count.
    exchange.content_type.reset();
    exchange.content_length.reset();
    exchange.has_location = false;
  } else if (line == "\r\n" || line == "\n") {
    if (exchange.status() >= 200) exchange.headers_done = true;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    const std::string name = lower(line.substr(0, colon));
    if (name == "content-type") exchange.content_type = std::string(header_value(line, colon));
    if (name == "content-length") exchange.content_length = std::string(header_value(line, colon));
    if (name == "location") exchange.has_location = true;
  }
  return size * count;
}

// The Content-Length value as a number, when it is one.
std::optional<std::uint64_t> announced_length(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t length = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  exchange.last_byte = exchange.clock->now();
  if (exchange.request->on_body) {
    if (!exchange.streams()) return n;  // discarded unread
    if (!exchange.head_streamed && !exchange.stream_head()) return 0;
    return exchange.request->on_body(std::string_view(data, n)) ? n : 0;
  }
  const std::size_t limit = exchange.request->body_limit;
  if (exchange.body.empty()) {
    // An answer that announces more than the limit is refused before any of it is held; one that fits is given
    // its room at once.
    const auto announced = announced_length(exchange.content_length);
    if (announced && *announced > limit) {
      exchange.too_large = true;
      return 0;
    }
    if (announced) exchange.body.reserve(static_cast<std::size_t>(*announced));
  }
  if (exchange.body.size() + n > limit) {
    exchange.too_large = true;
    return 0;  // ends the transfer
  }
  // Left to double, the text would take room up to twice the limit, and both copies while it moves.
  if (exchange.body.capacity() < exchange.body.size() + n)
    exchange.body.reserve(std::min(limit, std::max(exchange.body.size() + n, 2 * exchange.body.capacity())));
  exchange.body.append(data, n);
  return n;
}

// Called by libcurl while it waits as well as while bytes flow, so a line gone quiet is noticed within the time-out
// (plus libcurl's idle poll of at most a second).
int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (exchange.clock->now() - exchange.last_byte < *exchange.request->stall_timeout) return 0;
  exchange.stalled = true;
  return 1;  // ends the transfer
}

// libcurl quietly sends a request again on a fresh connection when a reused one dies before the answer. A signed
// request sent twice meets its own nonce at the service, so every send but the first is stopped here.
int before_send(void* user, char*, char*, int, int) {
  auto& exchange = *static_cast<Exchange*>(user);
  return ++exchange.sends == 1 ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  std::string name = lower(host);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  if (name == "localhost" || name == "localhost.") return true;
  if (const auto v4 = ipv4_from_text(name)) return (*v4)[0] == 127;
  if (const auto v6 = ipv6_from_text(name)) {
    static constexpr std::array<std::uint8_t, 16> loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return *v6 == loopback;
  }
  return false;
}

// Easy handles keep their connection cache across requests; idle ones wait here for the next request.
class HttpAgent::HandlePool {
 public:
  ~HandlePool() {
    for (CURL* handle : idle_) curl_easy_cleanup(handle);
  }
  CURL* take() {
    {
      std::lock_guard lock(idle_lock_);
      if (!idle_.empty()) {
        CURL* handle = idle_.back();
        idle_.pop_back();
        return handle;
      }
    }
    return curl_easy_init();
  }
  void give_back(CURL* handle) {
    {
      std::lock_guard lock(idle_lock_);
      if (idle_.size() < kIdleHandles) {
        idle_.push_back(handle);
        return;
      }
    }
    curl_easy_cleanup(handle);
  }

 private:
  std::mutex idle_lock_;
  std::vector<CURL*> idle_;
};

HttpAgent::HttpAgent(HttpSettings settings) : settings_(std::move(settings)), pool_(std::make_unique<HandlePool>()) {
  global_init();
}

HttpAgent::~HttpAgent() = default;

Result<HttpResponse> HttpAgent::perform(HttpRequest request) const {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const Clock& clock = *settings_.clock;
  const auto deadline = clock.now() + settings_.request_timeout;
  int redirects = 0;
  std::optional<Origin> first_origin;

  while (true) {
    auto origin = origin_of(request.url);
    if (!origin) return std::unexpected(origin.error());
    if (origin->scheme != "http" && origin->scheme != "https")
      return std::unexpected(network_error("unsupported protocol " + origin->scheme));
    if (origin->scheme == "http" && request.https_unless_loopback && !is_loopback_host(origin->host))
      return std::unexpected(network_error("plain http is used only with a loopback host"));
    // Credentials belong to the origin they were given for; a redirect elsewhere goes without them.
    if (!first_origin) first_origin = *origin;
    if (*origin != *first_origin)
      std::erase_if(request.headers, [](const HttpHeader& header) { return header.credential; });
    for (const HttpHeader& header : request.headers) {
      if (auto checked = check_header(header); !checked) return std::unexpected(checked.error());
    }
    // A stall time-out replaces the whole-exchange deadline; connecting keeps its own limit.
    const auto remaining = request.stall_timeout ? duration_cast<milliseconds>(settings_.connect_timeout)
                                                 : duration_cast<milliseconds>(deadline - clock.now());
    if (remaining.count() <= 0) return std::unexpected(network_error("request deadline exceeded"));

    CURL* handle = pool_->take();
    if (handle == nullptr) return std::unexpected(network_error("cannot create an HTTP handle"));
    char error_text[CURL_ERROR_SIZE] = {0};
    Exchange exchange;
    exchange.request = &request;
    exchange.handle = handle;
    exchange.clock = &clock;
    exchange.last_byte = clock.now();

    curl_slist* headers = nullptr;
    bool has_content_type = false;
    for (const HttpHeader& header : request.headers) {
      // "Name;" is libcurl's way of sending a header with an empty value.
      const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
      headers = curl_slist_append(headers, line.c_str());
      if (lower(header.name) == "content-type") has_content_type = true;
    }
    if (!has_content_type) headers = curl_slist_append(headers, "Content-Type:");  // none of libcurl's own
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_reset(handle);
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);  // the target is sent as signed
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    if (request.stall_timeout) {
      curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_transfer_info);
      curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
    } else {
      curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    }
    if (request.on_body) curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 65'536L);
    curl_easy_setopt(
        handle, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(std::min(remaining, duration_cast<milliseconds>(settings_.connect_timeout)).count()));
    if (!settings_.user_agent.empty()) curl_easy_setopt(handle, CURLOPT_USERAGENT, settings_.user_agent.c_str());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, before_send);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &exchange);
    if (request.method == "GET" && request.body.empty()) {
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (request.body.empty() && request.method != "POST") {
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else {
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
      if (request.method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    const CURLcode code = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    std::optional<std::string> location;
    if (char* redirect = nullptr; curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
      location = redirect;
    curl_slist_free_all(headers);
    pool_->give_back(handle);

    if (exchange.sends > 1) return std::unexpected(network_error("the connection closed before the answer"));
    const std::string curl_text = exchange.stalled
                                      ? "no data for " + std::to_string(request.stall_timeout->count()) + " ms"
                                  : error_text[0] != 0 ? std::string(error_text)
                                                       : curl_easy_strerror(code);
    if (!exchange.headers_done) return std::unexpected(network_error(curl_text));

    if (is_redirect(status) && location) {
      if (request.refuse_redirects)
        return std::unexpected(
            network_error("redirect of a signed request refused (status " + std::to_string(status) + ")"));
      if (redirects >= settings_.max_redirects)
        return std::unexpected(network_error("too many redirects: " + std::to_string(redirects + 1)));
      ++redirects;
      request.url = std::move(*location);
      // As browsers do: 303 always, and 301/302 after a POST, continue as a GET without the body.
      if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
        request.method = "GET";
        request.body.clear();
        std::erase_if(request.headers, [](const HttpHeader& header) { return lower(header.name) == "content-type"; });
      }
      continue;
    }
    // An answer without a body byte still begins.
    bool head_refused = false;
    if (request.on_body && code == CURLE_OK && !exchange.head_streamed && status < 400)
      head_refused = !request.on_head(static_cast<std::uint16_t>(status), exchange.content_length);

    HttpResponse response{.status = static_cast<std::uint16_t>(status),
                          .content_type = std::move(exchange.content_type),
                          .body = std::move(exchange.body),
                          .body_error = std::nullopt};
    if (head_refused) {
      response.body_error = "the answer was refused";
    } else if (exchange.too_large) {
      response.body_error = "body longer than " + std::to_string(request.body_limit) + " bytes";
    } else if (code != CURLE_OK) {
      response.body_error = curl_text;
    }
    return response;
  }
}

}  // namespace tovix::api
