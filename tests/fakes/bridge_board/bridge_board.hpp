#pragma once
// A bridge board on the far side of a pseudo-terminal, for tests of the serial bridge over a real serial line. The
// desktop opens `port()` as it would a USB-serial adapter; the board records every byte the desktop writes and, when
// a "PING" line arrives, answers with its scripted replies, each written on its own after its delay (so a line can
// be split across reads). It can vanish (the line then fails with an I/O error) or stop reading (writes back up).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovix::fakes {

struct BoardReply {
  std::string bytes;
  std::chrono::milliseconds delay{0};  // before this reply is written
};

class BridgeBoard {
 public:
  explicit BridgeBoard(std::vector<BoardReply> on_ping = {});
  ~BridgeBoard();
  BridgeBoard(const BridgeBoard&) = delete;
  BridgeBoard& operator=(const BridgeBoard&) = delete;

  // The serial port's device path ("/dev/pts/N").
  const std::string& port() const { return port_; }

  // Everything the desktop has written so far.
  std::vector<std::uint8_t> received() const;
  // Waits until at least `count` bytes have arrived; false after `limit`.
  bool wait_for_received(std::size_t count, std::chrono::milliseconds limit) const;
  // Writes to the desktop now.
  void say(const std::string& bytes);

  // Pulls the board off: its side of the line closes, so the desktop's reads and writes fail from then on.
  void unplug();
  // Stops draining the line; the desktop's writes fill the line's buffers and then time out.
  void stop_reading();

 private:
  void run();

  int master_ = -1;
  int slave_keep_ = -1;  // keeps the line up between the desktop's opens
  std::string port_;
  std::vector<BoardReply> on_ping_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<std::uint8_t> received_;
  std::size_t ping_scan_ = 0;
  bool reading_ = true;
  bool quit_ = false;
  bool unplugged_ = false;
  std::thread reader_;
};

}  // namespace tovix::fakes
