// One phone datagram through the companion link's reader and handler, with a trusted phone on record, an open
// pairing code, a linked peer and a calibration session. Each input is handled twice on fresh state: once from the
// linked peer and once from a stranger. The text reader keeps its promises (valid UTF-8, trimmed, pieces inside the
// text, numbers that print back), and a stranger that presents neither the pairing code nor the trusted secret gets
// no answer and takes nothing over: the peer stays, the trusted record stays.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "companion/datagram_handler.hpp"
#include "companion/datagram_text.hpp"
#include "companion/handshake.hpp"
#include "companion/link_state.hpp"
#include "companion/pairing.hpp"
#include "companion/trust_store.hpp"
#include "fuzz_check.hpp"
#include "tovix/base/fake_clock.hpp"
#include "tovix/base/json.hpp"
#include "tovix/platform/fake/fake_data_protection.hpp"

namespace {

using tovix::fuzz::check;
namespace link = tovix_lib::cursor_link;

constexpr std::string_view kPairingCode = "K7M2QX";
const link::TrustedDevice kTrusted{"device-key-1", "0123456789abcdef0123456789abcdef", "Pixel 8", "0.1.0",
                                   "2026-01-01T00:00:00.000000000Z"};

// A UDP socket on loopback that stands for one phone: the handler's answers to it are counted.
struct PhoneSocket {
  int fd = -1;
  link::PeerAddress address;

  PhoneSocket() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0)
      std::abort();
    address = link::PeerAddress::ipv4({127, 0, 0, 1}, ntohs(at.sin_port));
  }
  // How many datagrams came since the last call.
  int answers() const {
    int count = 0;
    char buffer[2048];
    while (::recv(fd, buffer, sizeof buffer, 0) >= 0) ++count;
    return count;
  }
};

struct World {
  std::filesystem::path dir = tovix::fuzz::scratch_folder("tovix-companion-fuzz");
  std::shared_ptr<tovix::platform::FakeDataProtection> protection =
      std::make_shared<tovix::platform::FakeDataProtection>();
  std::shared_ptr<tovix::FakeClock> clock = std::make_shared<tovix::FakeClock>();
  std::shared_ptr<link::UdpSocket> desktop = link::UdpSocket::bind_any(0).value();
  PhoneSocket peer;
  PhoneSocket stranger;

  link::TrustStorePlace place() const { return {dir, protection}; }
};

World& world() {
  static World* w = new World;  // left to the end of the process: libFuzzer exits without unwinding
  return *w;
}

std::unique_ptr<link::CursorLinkState> fresh_state(World& w) {
  link::LinkServices services;
  services.emit = [](std::string_view, const std::string& payload) {
    check(tovix::json::parse(payload).has_value(), "every event payload is JSON");
  };
  services.trust_store = w.place();
  services.desktop_version = "9.8.7";
  services.clock = w.clock;
  auto state = std::make_unique<link::CursorLinkState>(std::move(services));
  state->inner.peer = link::CursorPeer{"Pixel 8", w.clock->now(), w.peer.address, {}, {}};
  state->inner.cal = link::CalSession{"s1", {}, {}, 0};
  state->inner.pairing_codes[std::string(kPairingCode)] = w.clock->now() + link::kPairingLifetime;
  state->inner.upload_port = 8421;
  return state;
}

void check_text_reader(std::string_view text) {
  check(tovix::json::lossy_utf8(text) == text, "a decoded datagram is valid UTF-8");
  check(link::trim_unicode(text) == text, "a decoded datagram is trimmed");
  const auto framed = link::frame(text);
  const auto inside = [&](std::string_view piece) {
    return piece.empty() || (piece.data() >= text.data() && piece.data() + piece.size() <= text.data() + text.size());
  };
  check(inside(framed.tag) && inside(framed.second) && inside(framed.rest), "the frame's pieces are in the text");
  check(framed.tag.find(' ') == std::string_view::npos && framed.second.find(' ') == std::string_view::npos,
        "the tag and the second word hold no space");
  for (const auto piece : link::split_unicode_whitespace(text)) {
    check(inside(piece) && !piece.empty(), "split pieces are non-empty parts of the text");
    check(link::split_unicode_whitespace(piece).size() == 1, "a split piece holds no white space");
    if (const auto n = link::parse_unsigned(piece, UINT64_MAX))
      check(link::parse_unsigned(std::to_string(*n), UINT64_MAX) == n, "a number prints back to itself");
    if (const auto d = link::parse_double(piece)) check(std::isfinite(*d), "a read double is finite");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  const std::string text = link::decode_datagram({data, size});
  check_text_reader(text);
  const bool presents_code = text.find(kPairingCode) != std::string::npos;
  const bool presents_trusted_secret = text.find(kTrusted.secret) != std::string::npos;
  // A HELLO with any secret is answered ("revoked" for a wrong one), but takes nothing over.
  const auto framed = link::frame(text);
  const bool presents_a_secret = framed.tag == "HELLO" && !link::AppHandshake::from_text(framed.rest).secret.empty();

  for (const bool from_peer : {true, false}) {
    if (link::load_trust_store(w.place()) != kTrusted) (void)link::save_trust_store(w.place(), kTrusted);
    const auto state = fresh_state(w);
    const PhoneSocket& sender = from_peer ? w.peer : w.stranger;
    (void)w.peer.answers();
    (void)w.stranger.answers();
    link::handle_datagram(text, sender.address, *w.desktop, *state);

    if (from_peer || presents_code || presents_trusted_secret) continue;
    if (!presents_a_secret) check(sender.answers() == 0, "a stranger without code or secret gets no answer");
    check(state->inner.peer && state->inner.peer->addr == w.peer.address, "a stranger does not take the peer over");
    check(state->inner.cal && state->inner.cal->seen.empty(), "a stranger's CAL is not taken");
    check(!state->inner.device && !state->inner.rotation, "a stranger's DEV and ROT are not taken");
    check(link::load_trust_store(w.place()) == kTrusted, "a stranger does not change the trusted record");
  }
  return 0;
}
