#include "companion_phone.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace tovix::fakes {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// "CAL sid seq …" → "ACK sid seq"; empty for anything else.
std::string acknowledgement_of(std::string_view datagram) {
  if (!datagram.starts_with("CAL ")) return {};
  const auto sid_end = datagram.find(' ', 4);
  if (sid_end == std::string_view::npos) return {};
  const auto seq_end = datagram.find(' ', sid_end + 1);
  return "ACK " +
         std::string(datagram.substr(4, seq_end == std::string_view::npos ? std::string_view::npos : seq_end - 4));
}

}  // namespace

CompanionPhone::CompanionPhone(std::uint16_t desktop_port, CompanionAppOptions options)
    : options_(std::move(options)), desktop_port_(desktop_port) {
  open_socket();
  reader_ = std::thread([this] { run(); });
}

void CompanionPhone::move_to_new_port() {
  {
    std::lock_guard lock(lock_);
    quit_ = true;
  }
  reader_.join();
  const int old = fd_;
  options_.port = 0;
  open_socket();  // before the old one closes, so the new port is another
  ::close(old);
  {
    std::lock_guard lock(lock_);
    quit_ = false;
  }
  reader_ = std::thread([this] { run(); });
}

void CompanionPhone::open_socket() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in self = loopback(options_.port);
  if (::inet_pton(AF_INET, options_.address.c_str(), &self.sin_addr) != 1)
    throw std::runtime_error("fake phone: not an IPv4 address: " + options_.address);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0)
    throw std::runtime_error("fake phone: cannot bind a loopback socket");
  socklen_t length = sizeof self;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&self), &length);
  port_ = ntohs(self.sin_port);
}

CompanionPhone::~CompanionPhone() {
  {
    std::lock_guard lock(lock_);
    quit_ = true;
  }
  reader_.join();
  ::close(fd_);
}

void CompanionPhone::run() {
  std::vector<char> buffer(65536);
  for (;;) {
    {
      std::lock_guard lock(lock_);
      if (quit_) return;
    }
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0) continue;  // short, so the destructor's quit is seen soon
    const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (got < 0) continue;
    std::string datagram(buffer.data(), static_cast<std::size_t>(got));
    std::lock_guard lock(lock_);
    if (dropped_ < options_.drop_first) {
      ++dropped_;
      continue;
    }
    if (options_.auto_acknowledge) {
      if (const std::string ack = acknowledgement_of(datagram); !ack.empty()) {
        send(ack);
        ++acknowledged_;
      }
    }
    inbox_.push_back(std::move(datagram));
    arrived_.notify_all();
  }
}

void CompanionPhone::send(std::string_view text) const {
  send_bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void CompanionPhone::send_bytes(std::span<const std::uint8_t> bytes) const {
  const sockaddr_in desktop = loopback(desktop_port_);
  (void)::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&desktop), sizeof desktop);
}

std::optional<std::string> CompanionPhone::next(std::chrono::milliseconds limit) {
  std::unique_lock lock(lock_);
  if (!arrived_.wait_for(lock, limit, [&] { return !inbox_.empty(); })) return std::nullopt;
  std::string datagram = std::move(inbox_.front());
  inbox_.pop_front();
  return datagram;
}

std::optional<std::string> CompanionPhone::ask(std::string_view text, std::chrono::milliseconds limit) {
  send(text);
  return next(limit);
}

std::string CompanionPhone::handshake_json(std::string_view secret) const {
  nlohmann::ordered_json hello{{"appVersion", options_.app_version},
                               {"protocol", options_.protocol},
                               {"model", options_.model},
                               {"platform", "android"},
                               {"deviceKey", options_.device_key},
                               {"secret", secret}};
  return hello.dump();
}

std::optional<std::string> CompanionPhone::remember_secret(std::optional<std::string> answer) {
  if (!answer || !answer->starts_with("HI ")) return answer;
  const auto reply = nlohmann::json::parse(answer->substr(3), nullptr, false);
  if (reply.is_object() && reply.value("verdict", "") == "compatible" && reply.contains("secret")) {
    std::lock_guard lock(lock_);
    secret_ = reply["secret"].get<std::string>();
  }
  return answer;
}

std::optional<std::string> CompanionPhone::hello(std::string_view token) {
  return remember_secret(ask("HELLO " + std::string(token) + " " + handshake_json("")));
}

std::optional<std::string> CompanionPhone::hello_with_secret(std::string_view token,
                                                             std::optional<std::string> secret) {
  const std::string presented = secret ? *secret : this->secret();
  return remember_secret(ask("HELLO " + std::string(token) + " " + handshake_json(presented)));
}

std::string CompanionPhone::secret() const {
  std::lock_guard lock(lock_);
  return secret_;
}

void CompanionPhone::report_device(std::string_view fingerprint_json) const {
  send("DEV - " + std::string(fingerprint_json));
}

void CompanionPhone::report_rotation(std::uint16_t surface_rotation, std::uint32_t w_px, std::uint32_t h_px) const {
  send("ROT - " + std::to_string(surface_rotation) + " " + std::to_string(w_px) + " " + std::to_string(h_px));
}

void CompanionPhone::acknowledge(std::string_view sid, std::uint32_t seq) const {
  send("ACK " + std::string(sid) + " " + std::to_string(seq));
}

void CompanionPhone::lose_next(std::size_t n) {
  std::lock_guard lock(lock_);
  options_.drop_first = dropped_ + n;
}

std::size_t CompanionPhone::dropped() const {
  std::lock_guard lock(lock_);
  return dropped_;
}

std::size_t CompanionPhone::acknowledged() const {
  std::lock_guard lock(lock_);
  return acknowledged_;
}

}  // namespace tovix::fakes
