/*
 * Acts as a phone on a UDP socket, with a background thread receiving and the caller's thread
 * sending. A received datagram is either counted as lost or, after an optional automatic
 * acknowledgement, queued for the test to take in order of arrival. Handshakes build on that by
 * sending a text, waiting for the next queued datagram and keeping the secret from a compatible
 * answer. The thread uses the socket without the lock, so it is stopped before the socket is
 * replaced.
 */
#include "companion_phone.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tovix/base/ip_address_text.hpp"

namespace tovix::fakes {

namespace {

using namespace std::chrono_literals;

// "CAL sid seq …" → "ACK sid seq"; empty for anything else.
std::string acknowledgement_of(std::string_view datagram) {
  // For "CAL s7 12 0.5" the spaces after the id and the number are at 6 and 9, so the five
  // characters from 4 are "s7 12" and the answer is "ACK s7 12". With nothing after the number,
  // the rest of the text is taken. "CAL s7" has no number and gets no answer.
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
  // Opened before the thread starts, since run() uses the socket at once. A failure throws while
  // there is no thread to join.
  open_socket();
  reader_ = std::thread([this] { run(); });
}

void CompanionPhone::move_to_new_port() {
  {
    std::lock_guard lock(lock_);
    quit_ = true;
  }
  reader_.join();
  // This second owner keeps the old port bound until the function returns.
  const auto old = socket_;
  options_.port = 0;
  open_socket();  // before the old one closes, so the new port is another
  {
    std::lock_guard lock(lock_);
    // Cleared before the new thread starts, or its first check would end it.
    quit_ = false;
  }
  reader_ = std::thread([this] { run(); });
}

void CompanionPhone::open_socket() {
  const auto address = tovix::ipv4_from_text(options_.address);
  if (!address) throw std::runtime_error("fake phone: not an IPv4 address: " + options_.address);
  auto bound = tovix::platform::UdpSocket::bind(*address, options_.port);
  // Short, so the destructor's quit is seen soon.
  if (!bound || !(*bound)->set_receive_timeout(50ms))
    throw std::runtime_error("fake phone: cannot bind a loopback socket");
  socket_ = std::move(*bound);
  port_ = socket_->local_port().value_or(0);
}

CompanionPhone::~CompanionPhone() {
  {
    std::lock_guard lock(lock_);
    quit_ = true;
  }
  reader_.join();
}

void CompanionPhone::run() {
  // Larger than the biggest UDP payload over IPv4, 65507 bytes, so no datagram is cut short.
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    {
      std::lock_guard lock(lock_);
      if (quit_) return;
    }
    const auto got = socket_->receive(buffer);
    // A receive timeout also lands here and leads back to the quit check.
    if (got.outcome != tovix::platform::UdpSocket::Outcome::datagram) continue;
    std::string datagram(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got.size));
    std::lock_guard lock(lock_);
    // Checked before the acknowledgement and the inbox, so a lost datagram leaves no trace but the
    // count.
    if (dropped_ < options_.drop_first) {
      ++dropped_;
      continue;
    }
    if (options_.auto_acknowledge) {
      if (const std::string ack = acknowledgement_of(datagram); !ack.empty()) {
        // Sending under the lock is fine because send() does not take it. The count rises before
        // the datagram is queued, so a test that has received the command already sees it counted.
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

// Uses the receiving socket, so the desktop sees port() as the source and can answer there. A
// failed send is ignored, as UDP promises no delivery anyway.
void CompanionPhone::send_bytes(std::span<const std::uint8_t> bytes) const {
  (void)socket_->send_to(bytes, tovix::platform::SocketAddress::ipv4({127, 0, 0, 1}, desktop_port_));
}

std::optional<std::string> CompanionPhone::next(std::chrono::milliseconds limit) {
  std::unique_lock lock(lock_);
  // The condition is tested before waiting, so a datagram that came in earlier is returned at
  // once.
  if (!arrived_.wait_for(lock, limit, [&] { return !inbox_.empty(); })) return std::nullopt;
  std::string datagram = std::move(inbox_.front());
  inbox_.pop_front();
  return datagram;
}

std::optional<std::string> CompanionPhone::ask(std::string_view text, std::chrono::milliseconds limit) {
  send(text);
  // Takes the oldest queued datagram, so read out earlier ones first if the answer itself matters.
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

// Hands the answer back unchanged in every case, so callers can still check refusals and timeouts.
std::optional<std::string> CompanionPhone::remember_secret(std::optional<std::string> answer) {
  if (!answer || !answer->starts_with("HI ")) return answer;
  // Parsing without exceptions turns malformed text into a discarded value, which is_object()
  // rejects before value() could throw on it.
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
  // A missing argument means the kept secret, while a given one is presented as it is. The member
  // needs this-> because the parameter hides its name.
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

// Not included in acknowledged(), which counts the automatic answers alone.
void CompanionPhone::acknowledge(std::string_view sid, std::uint32_t seq) const {
  send("ACK " + std::string(sid) + " " + std::to_string(seq));
}

void CompanionPhone::lose_next(std::size_t n) {
  std::lock_guard lock(lock_);
  // The limit is compared with the running total, so it has to start from there. After 3 losses, n
  // = 2 sets it to 5 and the next two are lost. A second call replaces losses still outstanding
  // instead of adding to them.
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
