// The fake phone's own behaviours, against a plain loopback socket standing in for the desktop: lost datagrams
// first, then acknowledgements of calibration commands by itself.

#include "companion_phone.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tovix::fakes {
namespace {

using namespace std::chrono_literals;

class Desktop {
 public:
  Desktop() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
    socklen_t length = sizeof self;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&self), &length);
    port_ = ntohs(self.sin_port);
    timeval tv{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Desktop() { ::close(fd_); }
  std::uint16_t port() const { return port_; }
  void send_to(const CompanionPhone& phone, std::string_view text) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(phone.port());
    ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  std::string receive() {
    char buffer[512];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    return got < 0 ? "<nothing>" : std::string(buffer, static_cast<std::size_t>(got));
  }
  std::uint16_t sender_port_of_next() {
    char buffer[512];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t got = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    return got < 0 ? 0 : ntohs(from.sin_port);
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(CompanionPhone, LosesTheFirstDatagramsThenAcknowledgesCalibrationCommands) {
  Desktop desktop;
  CompanionPhone phone(desktop.port(), CompanionAppOptions{.drop_first = 2});
  desktop.send_to(phone, "CAL s1 0 TAP 1 2");
  desktop.send_to(phone, "CAL s1 1 TAP 1 2");
  desktop.send_to(phone, "CAL s1 2 TAP 1 2");
  EXPECT_EQ(desktop.receive(), "ACK s1 2");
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
  EXPECT_EQ(desktop.sender_port_of_next(), phone.port());
  desktop.send_to(phone, "after the move");
  EXPECT_EQ(phone.next(), "after the move");
}

}  // namespace
}  // namespace tovix::fakes
