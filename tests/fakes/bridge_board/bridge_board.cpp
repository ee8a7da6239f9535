/*
 * Plays a serial device over a pseudo-terminal, with one thread doing all the reading. Each pass
 * of that thread drains the master end into a shared buffer, wakes waiting tests, and answers a
 * newly found ping with the scripted replies. One lock covers the buffer, the flags and both
 * descriptors, so a test can write, unplug or stop the reading while the thread runs.
 */
#include "bridge_board.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace tovix::fakes {

BridgeBoard::BridgeBoard(std::vector<BoardReply> on_ping) : on_ping_(std::move(on_ping)) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
  port_ = ::ptsname(master_);
  slave_keep_ = ::open(port_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_keep_ < 0) throw std::runtime_error("pty slave");
  // Raw mode keeps the terminal layer from echoing the board's bytes back to it and from
  // translating line ends.
  termios raw{};
  ::tcgetattr(slave_keep_, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave_keep_, TCSANOW, &raw);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  reader_ = std::thread([this] { run(); });
}

BridgeBoard::~BridgeBoard() {
  {
    std::lock_guard guard(lock_);
    quit_ = true;
  }
  // Joined before the descriptors close, and without holding the lock, which the thread needs in
  // order to see quit_.
  reader_.join();
  if (master_ >= 0) ::close(master_);
  if (slave_keep_ >= 0) ::close(slave_keep_);
}

std::vector<std::uint8_t> BridgeBoard::received() const {
  std::lock_guard guard(lock_);
  return received_;
}

bool BridgeBoard::wait_for_received(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, limit, [&] { return received_.size() >= count; });
}

void BridgeBoard::say(const std::string& bytes) {
  std::lock_guard guard(lock_);
  if (unplugged_) return;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t n = ::write(master_, rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void BridgeBoard::unplug() {
  std::lock_guard guard(lock_);
  unplugged_ = true;
  ::close(master_);
  // The -1 keeps the destructor from closing a descriptor number that may by then belong to
  // something else.
  master_ = -1;
  ::close(slave_keep_);
  slave_keep_ = -1;
}

void BridgeBoard::stop_reading() {
  std::lock_guard guard(lock_);
  reading_ = false;
}

void BridgeBoard::run() {
  std::vector<BoardReply> pending;
  for (;;) {
    bool pinged = false;
    {
      std::lock_guard guard(lock_);
      if (quit_) return;
      if (reading_ && !unplugged_) {
        std::uint8_t chunk[512];
        // The master is non-blocking, so this loop ends once the line is drained instead of
        // sleeping with the lock held.
        for (ssize_t n; (n = ::read(master_, chunk, sizeof chunk)) > 0;) {
          received_.insert(received_.end(), chunk, chunk + n);
        }
        const std::string_view text(reinterpret_cast<const char*>(received_.data()), received_.size());
        const auto ping = text.find("PING\n", ping_scan_);
        if (ping != std::string_view::npos) {
          // The scan start moves only past a match, so a ping split across reads is still found.
          // With "PING\nPING\n" it goes from 0 to 5, and the next pass finds the second ping and
          // moves it to 10.
          ping_scan_ = ping + 5;
          pinged = true;
        }
      }
    }
    changed_.notify_all();
    if (pinged) {
      // Runs with the lock released, because say() takes it and a delay must not hold up the
      // tests.
      for (const auto& reply : on_ping_) {
        std::this_thread::sleep_for(reply.delay);
        say(reply.bytes);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace tovix::fakes
