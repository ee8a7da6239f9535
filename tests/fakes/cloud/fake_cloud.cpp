/*
 * Starts a local HTTP service as a child process and drives it with blocking requests. The
 * constructor learns the port from the first line the child prints, and every address and control
 * request is built from that port. Scripting, settings, the log and the state all go through one
 * request function that returns the parsed JSON answer. The free functions at the end pick headers
 * and body keys out of a logged request.
 */
#include "fake_cloud.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <strings.h>

#include "tovix/platform/spawn.hpp"

#ifndef TOVIX_FAKE_CLOUD_SCRIPT
#error "TOVIX_FAKE_CLOUD_SCRIPT names fake_cloud.py"
#endif

namespace tovix::testing {

namespace {

[[noreturn]] void give_up(const char* what) {
  std::fprintf(stderr, "fake cloud: %s\n", what);
  std::abort();
}

// The libcurl write callback, called once or more per answer. It must return the full byte count,
// since any other value makes libcurl fail the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

FakeCloud::FakeCloud() {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) give_up("pipe");
  // setpriv has the system send the service SIGTERM when we end, so a test that crashes takes its service with it.
  auto spawned = platform::spawn(
      {.argv = {"setpriv", "--pdeathsig", "TERM", "python3", TOVIX_FAKE_CLOUD_SCRIPT, "--port", "0"},
       .search_path = true,
       .stdout_fd = out[1]});
  // Our copy of the write end has to go, or the read loop below would never see end of file if the
  // child died without printing a line.
  close(out[1]);
  if (!spawned) give_up("spawn");
  child_ = spawned->pid;
  // Read byte by byte up to the newline. End of file also ends the loop, and the incomplete line
  // then fails to parse and aborts below. A line of {"port":40123} gives port 40123.
  std::string line;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  try {
    port_ = nlohmann::json::parse(line).at("port").get<int>();
  } catch (const std::exception&) {
    give_up("no port line");
  }
}

FakeCloud::~FakeCloud() {
  // A child_ of -1 would make kill() signal every process it may reach. The wait after the signal
  // reaps the child, so no zombie is left.
  if (child_ > 0) {
    kill(child_, SIGTERM);
    (void)platform::wait_for_exit(child_);
  }
}

std::string FakeCloud::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string FakeCloud::base_url() const { return origin() + "/api/v1"; }

nlohmann::json FakeCloud::control(std::string_view method, std::string_view path, const nlohmann::json& body) {
  CURL* handle = curl_easy_init();
  const std::string url = origin() + std::string(path);
  const std::string text = body.is_null() ? "" : body.dump();
  std::string answer;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
  if (method == "POST") {
    // libcurl keeps only this pointer, so text must live until the transfer is done. The explicit
    // size spares it from measuring the string.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()));
  }
  const CURLcode code = curl_easy_perform(handle);
  curl_easy_cleanup(handle);
  // Only a failed transfer throws here. An HTTP error status does not, so its body is parsed like
  // any other, and a body that is not JSON throws from the parser.
  if (code != CURLE_OK) throw std::runtime_error(std::string("fake cloud control: ") + curl_easy_strerror(code));
  return nlohmann::json::parse(answer);
}

void FakeCloud::script(const nlohmann::json& answer) { control("POST", "/_control/script", answer); }
void FakeCloud::set(const nlohmann::json& settings) { control("POST", "/_control/set", settings); }
void FakeCloud::reset() { control("POST", "/_control/reset", nlohmann::json::object()); }
nlohmann::json FakeCloud::log() { return control("GET", "/_control/log", nullptr); }
nlohmann::json FakeCloud::state() { return control("GET", "/_control/state", nullptr); }

std::string header_of(const nlohmann::json& request, std::string_view name, bool* present) {
  for (const auto& header : request.at("headers")) {
    const std::string key = header.at(0).get<std::string>();
    // Sizes are compared first because the view need not end in a null byte, and so that "Content"
    // does not match "Content-Type". With repeated headers the first one wins.
    if (key.size() == name.size() && strncasecmp(key.c_str(), name.data(), name.size()) == 0) {
      if (present) *present = true;
      return header.at(1).get<std::string>();
    }
  }
  if (present) *present = false;
  return {};
}

std::vector<std::string> body_keys(const nlohmann::json& request) {
  const std::string body = request.at("body");
  // An empty body is not valid JSON and would make the parser throw. The ordered type below keeps
  // keys as they arrived, where the plain one would sort them.
  if (body.empty()) return {};
  // Held by name: items() only refers to the value, so ranging over items() of a temporary reads freed memory.
  const auto parsed = nlohmann::ordered_json::parse(body);
  std::vector<std::string> keys;
  for (const auto& [key, member] : parsed.items()) keys.push_back(key);
  return keys;
}

}  // namespace tovix::testing
