// The fake phone's own behaviours, against a plain loopback socket standing in for the desktop: lost datagrams
// first, then acknowledgements of calibration commands by itself.

#include "companion_phone.hpp"

#include <array>

#include <gtest/gtest.h>

#include "tovix/platform/udp_socket.hpp"

namespace tovix::fakes {
namespace {

using namespace std::chrono_literals;

class Desktop {
 public:
  // Port 0 lets the system pick a free port, so it has to be read back before a phone can be
  // pointed at it.
  Desktop() : socket_(tovix::platform::UdpSocket::bind({127, 0, 0, 1}, 0).value()) {
    port_ = socket_->local_port().value_or(0);
    // Bounds every wait: a datagram that never comes ends as "<nothing>" or port 0 after two
    // seconds instead of hanging the test.
    EXPECT_TRUE(socket_->set_receive_timeout(2s));
  }
  std::uint16_t port() const { return port_; }
  void send_to(const CompanionPhone& phone, std::string_view text) {
    (void)socket_->send_to({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                           tovix::platform::SocketAddress::ipv4({127, 0, 0, 1}, phone.port()));
  }
  std::string receive() {
    std::array<std::uint8_t, 512> buffer{};
    const auto got = socket_->receive(buffer);
    if (got.outcome != tovix::platform::UdpSocket::Outcome::datagram) return "<nothing>";
    return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got.size));
  }
  // Consumes the datagram and drops its text. On a timeout it gives 0, which matches no bound
  // port.
  std::uint16_t sender_port_of_next() {
    std::array<std::uint8_t, 512> buffer{};
    const auto got = socket_->receive(buffer);
    return got.outcome == tovix::platform::UdpSocket::Outcome::datagram ? got.from.port() : 0;
  }

 private:
  std::shared_ptr<tovix::platform::UdpSocket> socket_;
  std::uint16_t port_ = 0;
};

TEST(CompanionPhone, LosesTheFirstDatagramsThenAcknowledgesCalibrationCommands) {
  Desktop desktop;
  CompanionPhone phone(desktop.port(), CompanionAppOptions{.drop_first = 2});
  desktop.send_to(phone, "CAL s1 0 TAP 1 2");
  desktop.send_to(phone, "CAL s1 1 TAP 1 2");
  desktop.send_to(phone, "CAL s1 2 TAP 1 2");
  // Commands 0 and 1 use up drop_first = 2, so the first acknowledgement to arrive carries
  // sequence number 2.
  EXPECT_EQ(desktop.receive(), "ACK s1 2");
  // Acknowledging a command does not swallow it: the test still gets its full text.
  EXPECT_EQ(phone.next(), "CAL s1 2 TAP 1 2");
  EXPECT_EQ(phone.dropped(), 2u);
  EXPECT_EQ(phone.acknowledged(), 1u);
  desktop.send_to(phone, "OK");
  EXPECT_EQ(phone.next(), "OK");
  EXPECT_EQ(phone.acknowledged(), 1u) << "only CAL is acknowledged";
}

TEST(CompanionPhone, WithoutAutoAcknowledgeItOnlyListens) {
  Desktop desktop;
  CompanionPhone phone(desktop.port(), CompanionAppOptions{.auto_acknowledge = false});
  desktop.send_to(phone, "CAL s1 5 HIDE");
  EXPECT_EQ(phone.next(), "CAL s1 5 HIDE");
  EXPECT_EQ(phone.acknowledged(), 0u);
}

TEST(CompanionPhone, ItsHandshakeCarriesItsOptions) {
  Desktop desktop;
  CompanionPhone old(desktop.port(), CompanionAppOptions{.protocol = 0, .app_version = "0.0.1"});
  EXPECT_EQ(
      old.handshake_json("s"),
      R"({"appVersion":"0.0.1","protocol":0,"model":"Pixel 8","platform":"android","deviceKey":"pixel-8-4a1f","secret":"s"})");
  old.send("PING x");
  EXPECT_EQ(desktop.receive(), "PING x");
}

TEST(CompanionPhone, ReportsItsScreenAndAcknowledgesInTheAppsWords) {
  Desktop desktop;
  CompanionPhone phone(desktop.port(), CompanionAppOptions{.auto_acknowledge = false});
  phone.report_device(R"({"model":"Pixel 8"})");
  // With no session to name, DEV and ROT carry "-" where ACK carries "s1".
  EXPECT_EQ(desktop.receive(), R"(DEV - {"model":"Pixel 8"})");
  phone.report_rotation(1, 2400, 1080);
  EXPECT_EQ(desktop.receive(), "ROT - 1 2400 1080");
  phone.acknowledge("s1", 7);
  EXPECT_EQ(desktop.receive(), "ACK s1 7");
}

TEST(CompanionPhone, LosesTheNextDatagramsWhenTold) {
  Desktop desktop;
  CompanionPhone phone(desktop.port());
  desktop.send_to(phone, "one");
  EXPECT_EQ(phone.next(), "one");
  // Called only after "one" has been taken, so the single loss falls on "two" and not on a
  // datagram still under way.
  phone.lose_next(1);
  desktop.send_to(phone, "two");
  desktop.send_to(phone, "three");
  EXPECT_EQ(phone.next(), "three");
  EXPECT_EQ(phone.dropped(), 1u);
}

TEST(CompanionPhone, MovedToANewPortItSpeaksAndListensOnlyThere) {
  Desktop desktop;
  CompanionPhone phone(desktop.port());
  const std::uint16_t before = phone.port();
  phone.move_to_new_port();
  EXPECT_NE(phone.port(), before);
  phone.send("PING x");
  // Compares the source port the desktop sees, which proves the phone sends from its new socket
  // and does not merely report a new number.
  EXPECT_EQ(desktop.sender_port_of_next(), phone.port());
  desktop.send_to(phone, "after the move");
  EXPECT_EQ(phone.next(), "after the move");
}

}  // namespace
}  // namespace tovix::fakes
