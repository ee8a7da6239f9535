// The line is driven through termios directly: the ports must be held exclusively and the tests' board sits behind
// a pseudo-terminal, neither of which libserialport's open does. The port list comes from libserialport, which
// leaves out the phantom 8250 ports.

#include "tovix/platform/serial_port.hpp"

#include "serial_port_errors.hpp"

#include <fcntl.h>
#include <libserialport.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <regex>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tovix/base/clock.hpp"
#include "tovix/base/log.hpp"

namespace tovix::platform {
namespace {

constexpr const char* kSerialPortLogTarget = "tovix_lib::hid_transport";

std::error_code line_error() { return {errno, std::generic_category()}; }

// The line's waits are the kernel's (poll), in real time; their deadlines come from the machine's clock.
const tovix::Clock& line_clock() { return tovix::system_clock(); }

int remaining_ms(tovix::Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - line_clock().now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

Result<SerialPort> open_failed(std::string_view port, const std::string& detail) {
  tovix::log::emit(kSerialPortLogTarget, tovix::log::Level::warn, "serial open failed: " + detail, {{"port", port}});
  return tovix::fail("serial_open_failed");
}

// The group that may open the node, when its mode lets that group read and write it: joining it is then the fix.
std::optional<std::string> granting_group(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  if ((info.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return std::nullopt;
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return std::string(found->gr_name);
}

// A port this user may not open: "serial_permission_denied", with the group to join when the node names one.
Result<SerialPort> open_refused(std::string_view port, const std::string& path, std::error_code error) {
  const auto group = granting_group(path);
  tovix::log::emit(kSerialPortLogTarget, tovix::log::Level::warn, "serial open failed: " + tovix::os_error_text(error),
                   {{"port", port}, {"group", group ? nlohmann::json(*group) : nlohmann::json(nullptr)}});
  return tovix::fail("serial_permission_denied", group.value_or(""));
}

}  // namespace

SerialPort::~SerialPort() {
  if (handle_ == kNone) return;
  const int fd = static_cast<int>(handle_);
  (void)::ioctl(fd, TIOCNXCL);  // a terminal that outlives this open (a pseudo-terminal) must not stay exclusive
  ::close(fd);
}

std::expected<std::size_t, std::error_code> SerialPort::read_some(std::span<std::uint8_t> into) {
  const int fd = static_cast<int>(handle_);
  pollfd p{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, static_cast<int>(timeout_.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return std::unexpected(line_error());
  if (ready == 0) return 0;
  const ssize_t n = ::read(fd, into.data(), into.size());
  // A hung-up line (the adapter was pulled) reads as an endless end of file here; it is a lost device.
  if (n == 0 && (p.revents & (POLLHUP | POLLERR)) != 0)
    return std::unexpected(std::make_error_code(std::errc::io_error));
  if (n >= 0) return static_cast<std::size_t>(n);
  if (errno == EAGAIN || errno == EINTR) return 0;
  return std::unexpected(line_error());
}

std::expected<void, std::error_code> SerialPort::write_all(std::span<const std::uint8_t> bytes) {
  const int fd = static_cast<int>(handle_);
  const auto deadline = line_clock().now() + timeout_;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return std::unexpected(line_error());
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready == 0) return std::unexpected(std::make_error_code(std::errc::timed_out));
    if (ready < 0 && errno != EINTR) return std::unexpected(line_error());
  }
  return {};
}

void SerialPort::flush() {
  const int fd = static_cast<int>(handle_);
  // tcdrain could wait forever on a line nobody reads; the queue is watched until it empties or time runs out.
  const tovix::Clock& clock = line_clock();
  const auto deadline = clock.now() + std::max(timeout_, std::chrono::milliseconds(100));
  int queued = 0;
  while (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 && clock.now() < deadline) {
    clock.sleep_for(std::chrono::milliseconds(1));
  }
}

bool is_valid_serial_port_name(std::string_view port) {
  static const std::regex pattern(R"(^/dev/(tty[A-Za-z0-9_]{1,32}|pts/[0-9]{1,6})$)");
  return std::regex_match(port.begin(), port.end(), pattern);
}

Result<SerialPort> open_serial(std::string_view port, std::chrono::milliseconds timeout) {
  if (!is_valid_serial_port_name(port)) return open_failed(port, "not a serial port name");
  const std::string path(port);
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const std::error_code error = line_error();
    if (error.value() == EACCES || error.value() == EPERM) return open_refused(port, path, error);
    return open_failed(port, tovix::os_error_text(error));
  }
  SerialPort opened(fd, timeout);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || !::isatty(fd)) {
    return open_failed(port, "not a terminal device");
  }
  // TIOCEXCL keeps other openers out (but not a privileged one); the lock also keeps out this program's own
  // second open, privileged or not.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    return open_failed(port, "port is in use: " + tovix::os_error_text(line_error()));
  if (::ioctl(fd, TIOCEXCL) != 0) return open_failed(port, tovix::os_error_text(line_error()));
  termios line{};
  if (::tcgetattr(fd, &line) != 0) return open_failed(port, tovix::os_error_text(line_error()));
  ::cfmakeraw(&line);
  line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  line.c_cflag |= CS8 | CLOCAL | CREAD;
  line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  line.c_cc[VMIN] = 0;
  line.c_cc[VTIME] = 0;
  if (::cfsetispeed(&line, B921600) != 0 || ::cfsetospeed(&line, B921600) != 0 ||
      ::tcsetattr(fd, TCSANOW, &line) != 0) {
    return open_failed(port, tovix::os_error_text(line_error()));
  }
  // The board resets on DTR/RTS edges; both are cleared, and a line without modem control is fine too.
  int dtr = TIOCM_DTR;
  int rts = TIOCM_RTS;
  (void)::ioctl(fd, TIOCMBIC, &dtr);
  (void)::ioctl(fd, TIOCMBIC, &rts);
  return opened;
}

bool system_serial_error_lost(int error) { return errno_serial_error_lost(error); }

Result<std::vector<std::string>> serial_port_names() {
  sp_port** ports = nullptr;
  if (sp_list_ports(&ports) != SP_OK) {
    char* message = sp_last_error_message();
    std::string why = message != nullptr ? message : "unknown";
    sp_free_error_message(message);
    return fail("serial_enumeration_failed", std::move(why));
  }
  std::vector<std::string> names;
  for (sp_port** p = ports; *p != nullptr; ++p) names.emplace_back(sp_get_port_name(*p));
  sp_free_port_list(ports);
  return names;
}

}  // namespace tovix::platform
