// The serial bridge over a real serial line: a pseudo-terminal with a fake bridge board on its far side.
#include <grp.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <utility>

#include <gtest/gtest.h>

#include "bridge_board.hpp"
#include "command/command_error.hpp"
#include "device/bridge_probe.hpp"
#include "device/serial_port.hpp"
#include "device/serial_port_list.hpp"
#include "device/serial_transport.hpp"
#include "tovix/base/fake_clock.hpp"

namespace tovix_lib {
namespace {

using namespace std::chrono_literals;
using tovix::fakes::BoardReply;
using tovix::fakes::BridgeBoard;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// A clock that jumps a second at every look, so a probe that waits out its deadline ends after a few reads.
Esp32ProbeOptions hurried() {
  auto clock = std::make_shared<tovix::FakeClock>();
  clock->step_each_read(1s);
  Esp32ProbeOptions options;
  options.clock = clock;
  return options;
}

TEST(SerialProbe, Outcomes) {
  struct Case {
    const char* name;
    std::vector<BoardReply> replies;
    Esp32ProbeResult expected;
    bool waits_out = false;  // the board never settles it: the probe runs to its deadline
  };
  const Case cases[] = {
      {"crlf lines", {{"HANDSHAKE:tovix-1\r\n"}, {"HID ready\r\n", 20ms}}, {"ready", 1, 1}},
      {"line split across reads",
       {{"boot ok\nHANDSH"}, {"AKE:tovix-1\r", 30ms}, {"\nHID Conn", 30ms}, {"ected\r\n", 30ms}},
       {"ready", 1, 1}},
      {"invalid utf-8 lines",
       {{"\xff\xfe\x80 noise\n"}, {"HANDSHAKE:tovix-1\n\xc3(HID ready\xff\n", 10ms}},
       {"ready", 1, 1}},
      {"hid ready before the handshake", {{"HID ready\n"}, {"HANDSHAKE:tovix-1\n", 30ms}}, {"ready", 1, 1}},
      {"ready and not ready in one read", {{"HANDSHAKE:tovix-1\nDisconnected\nHID ready\n"}}, {"ready", 1, 1}},
      {"wrong protocol number", {{"HANDSHAKE:tovix-2\n"}, {"HID ready\n", 10ms}}, {"proto_mismatch", 2, 1}},
      {"later handshake replaces the number",
       {{"HANDSHAKE:tovix-2\nHANDSHAKE:tovix- +1 \nHID ready\n"}},
       {"ready", 1, 1}},
      {"hid waiting in capitals", {{"HANDSHAKE:tovix-1\n"}, {"HID WAITING\n", 10ms}}, {"hid_not_ready", 1, 1}},
      {"handshake alone", {{"HANDSHAKE:tovix-1\n"}}, {"hid_not_ready", 1, 1}, true},
      {"handshake without a number",
       {{"HANDSHAKE:tovix-x\nHANDSHAKE:tovix-\nhandshake:tovix-1\nHID ready\n"}},
       {"no_handshake", std::nullopt, 1},
       true},
      {"overflowing number", {{"HANDSHAKE:tovix-4294967296\nHID ready\n"}}, {"no_handshake", std::nullopt, 1}, true},
      {"silent board", {}, {"no_handshake", std::nullopt, 1}, true},
      {"unterminated line", {{"HANDSHAKE:tovix-1\nHID ready"}}, {"hid_not_ready", 1, 1}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeBoard board(c.replies);
    // A probe the board settles ends on its lines, so its deadline is put far beyond the wait for its result: one
    // that ran to the deadline would not be back in time.
    Esp32ProbeOptions settled;
    settled.deadline = std::chrono::minutes(1);
    auto probing = std::async(std::launch::async,
                              [&] { return esp32_probe(board.port(), c.waits_out ? hurried() : settled); });
    ASSERT_EQ(probing.wait_for(30s), std::future_status::ready) << "settled, not timed out";
    auto result = probing.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, c.expected);
    EXPECT_EQ(board.received(), bytes_of("PING\n"));
  }
}

TEST(SerialProbe, ResultJson) {
  EXPECT_EQ(esp32_probe_json({"ready", 1, 1}), R"({"status":"ready","fwProto":1,"expectedProto":1})");
  EXPECT_EQ(esp32_probe_json({"no_handshake", std::nullopt, 1}),
            R"({"status":"no_handshake","fwProto":null,"expectedProto":1})");
}

TEST(SerialProbe, BoardGoneMidProbeGivesWhatWasSeen) {
  BridgeBoard board({{"HANDSHAKE:tovix-1\n"}});
  // The board is pulled once the probe has read its handshake.
  std::promise<void> handshake_read;
  bool told = false;  // on_read runs on the probing thread only
  Esp32ProbeOptions options;
  options.deadline = std::chrono::minutes(1);
  options.on_read = [&](const Esp32ProbeResult& so_far) {
    if (so_far.fw_proto && !std::exchange(told, true)) handshake_read.set_value();
  };
  std::thread pull([&, seen = handshake_read.get_future()] {
    EXPECT_EQ(seen.wait_for(10s), std::future_status::ready);
    board.unplug();
  });
  auto probing = std::async(std::launch::async, [&] { return esp32_probe(board.port(), options); });
  // The hang-up ends the probe, not the deadline a minute away.
  const bool ended = probing.wait_for(30s) == std::future_status::ready;
  auto result = probing.get();
  pull.join();
  EXPECT_TRUE(ended) << "the probe waited for its deadline";
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (Esp32ProbeResult{"hid_not_ready", 1, 1}));
}

TEST(SerialPortNames, OnlySerialDevicesPass) {
  for (const char* good : {"/dev/ttyUSB0", "/dev/ttyACM12", "/dev/ttyS0", "/dev/pts/7", "/dev/ttyAMA_1"}) {
    EXPECT_TRUE(is_valid_serial_port_name(good)) << good;
  }
  for (const char* bad : {"", "COM3", "ttyUSB0", "/dev/ttyUSB0 ", "/dev/../etc/passwd", "/dev/tty/../sda", "/dev/sda",
                          "/dev/pts/", "/dev/pts/1/x", "--port=/dev/ttyUSB0", "/dev/ttyUSB0;reboot", "/tmp/ttyX"}) {
    EXPECT_FALSE(is_valid_serial_port_name(bad)) << bad;
    EXPECT_EQ(rejection_text(open_serial(bad, 50ms).error()), "serial_open_failed");
  }
}

// Runs `body` on a thread of its own that opens files as an ordinary user: root's thread takes the file-system ids of
// "nobody" (which drops its right to pass file modes by); anyone else stays who they are, and a node whose owner bits
// are clear refuses its owner as well.
template <typename Body>
auto as_ordinary_user(Body body) {
  return std::async(std::launch::async,
                    [&] {
                      if (::geteuid() == 0) {
                        ::setfsgid(65534);
                        ::setfsuid(65534);
                      }
                      return body();
                    })
      .get();
}

TEST(SerialLine, RefusedOpenNamesTheGroupThatMayOpenIt) {
  BridgeBoard board;
  // The group the port's node is handed to: dialout, as on a real adapter, where the test may give it away.
  const group* dialout = ::getgrnam("dialout");
  const gid_t port_group = ::geteuid() == 0 && dialout ? dialout->gr_gid : ::getegid();
  const group* named = ::getgrgid(port_group);
  ASSERT_NE(named, nullptr);
  const std::string group_name = named->gr_name;
  ASSERT_EQ(::chown(board.port().c_str(), static_cast<uid_t>(-1), port_group), 0);
  struct Case {
    mode_t mode;
    std::string expected;
  };
  const Case cases[] = {
      {0060, "serial_permission_denied: " + group_name},  // the group may: joining it is the fix
      {0000, "serial_permission_denied"},                 // no group may, so none is named
      {0040, "serial_permission_denied"},                 // the group may only read: joining it would not help
  };
  for (const auto& c : cases) {
    ASSERT_EQ(::chmod(board.port().c_str(), c.mode), 0);
    EXPECT_EQ(as_ordinary_user([&] { return rejection_text(open_serial(board.port(), 50ms).error()); }), c.expected)
        << std::oct << c.mode;
    EXPECT_EQ(as_ordinary_user([&] { return rejection_text(esp32_probe(board.port()).error()); }), c.expected)
        << std::oct << c.mode;
  }
  ASSERT_EQ(::chmod(board.port().c_str(), 0620), 0);
  EXPECT_TRUE(open_serial(board.port(), 50ms));
}

TEST(SerialPortNames, ListedPortsAreNamesTheSessionAccepts) {
  for (const auto& port : list_serial_ports()) EXPECT_TRUE(is_valid_serial_port_name(port)) << port;
}

TEST(SerialLine, OpenIsExclusive) {
  BridgeBoard board;
  auto first = open_serial(board.port(), 50ms);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(rejection_text(open_serial(board.port(), 50ms).error()), "serial_open_failed");
  EXPECT_EQ(rejection_text(esp32_probe(board.port()).error()), "serial_open_failed");
  first = open_serial("/dev/null", 50ms);  // not a terminal; the board's line is free again
  EXPECT_FALSE(first);
  EXPECT_TRUE(open_serial(board.port(), 50ms));
}

TEST(SerialTransport, FramesEachReport) {
  BridgeBoard board;
  auto port = open_serial(board.port(), 50ms);
  ASSERT_TRUE(port);
  SerialHidTransport transport(std::move(*port));
  const std::uint8_t touch[11] = {1, 3, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 1};
  const std::uint8_t pen[5] = {2, 0x10, 0x20, 0x30, 0x40};
  ASSERT_TRUE(transport.send_report(3, touch));
  ASSERT_TRUE(transport.send_report(5, pen));
  ASSERT_TRUE(transport.send_report(0x0102, pen));  // only the id's low byte travels
  std::move(transport).close();
  const std::vector<std::uint8_t> expected = {0xF4, 3,    11,   1, 3,    0xFF, 0x7F, 0,    0,    0,
                                              0,    0,    0,    1, 0xF4, 5,    5,    2,    0x10, 0x20,
                                              0x30, 0x40, 0xF4, 2, 5,    2,    0x10, 0x20, 0x30, 0x40};
  ASSERT_TRUE(board.wait_for_received(expected.size(), 2s));
  EXPECT_EQ(board.received(), expected);
}

TEST(SerialTransport, LostBoardAndStalledLineAreToldApart) {
  const std::uint8_t key[8] = {0, 0, 4, 0, 0, 0, 0, 0};
  {
    BridgeBoard board;
    SerialHidTransport transport(*open_serial(board.port(), 50ms));
    board.unplug();
    auto sent = transport.send_report(1, key);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, HidSendError::Kind::DeviceLost);
    EXPECT_EQ(sent.error().message, "serial write: Input/output error (os error 5)");
  }
  {
    BridgeBoard board;
    SerialHidTransport transport(*open_serial(board.port(), 50ms));
    board.stop_reading();
    std::expected<void, HidSendError> sent;
    for (int i = 0; i < 100000 && sent; ++i) sent = transport.send_report(1, key);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, HidSendError::Kind::SendFailed);
    EXPECT_EQ(sent.error().message, "serial write: Connection timed out (os error 110)");
  }
  EXPECT_TRUE(serial_device_lost(std::make_error_code(std::errc::no_such_device)));
  EXPECT_TRUE(serial_device_lost(std::make_error_code(std::errc::broken_pipe)));
  EXPECT_FALSE(serial_device_lost(std::make_error_code(std::errc::timed_out)));
}

}  // namespace
}  // namespace tovix_lib
