// The first window, opened by a launcher that starts the browser before the program is even loaded and then
// replaces itself with it (exec), and taken over by the program.

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <sstream>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "browser_handover.hpp"
#include "launcher/early_window_parts.hpp"
#include "server/token.hpp"
#include "tovix/shell/shell.hpp"

namespace tovix::shell {

namespace {

// Names the descriptor of a pipe that holds the handed-over window's record.
constexpr const char* kHandOverVariable = "TOVIX_EARLY_WINDOW";
// The record: "<listener> <browser pid> <output read fd> <output write fd> <DevTools to fd> <DevTools from fd>
// <raised 0|1> <label> <token>\n", the DevTools descriptors -1 when the window opened with a launch page.
constexpr std::size_t kRecordLimit = 512;

std::optional<int> descriptor(std::string_view text) {
  int value = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// A descriptor that may be absent (-1).
std::optional<int> optional_descriptor(std::string_view text) { return text == "-1" ? -1 : descriptor(text); }

// Our own listening socket on 127.0.0.1, and its port.
std::optional<std::uint16_t> loopback_listener_port(int fd) {
  int listening = 0;
  socklen_t size = sizeof listening;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) return std::nullopt;
  sockaddr_in address{};
  size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET ||
      ntohl(address.sin_addr.s_addr) != INADDR_LOOPBACK)
    return std::nullopt;
  return ntohs(address.sin_port);
}

Result<std::string> read_record(int fd) {
  std::string record;
  char buffer[kRecordLimit];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    record.append(buffer, std::size_t(n));
    if (record.size() > kRecordLimit) break;
  }
  ::close(fd);
  if (record.size() > kRecordLimit || record.empty() || record.back() != '\n')
    return fail("early_window_unusable", "the launcher's window record is not whole");
  record.pop_back();
  return record;
}

bool is_token(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

Result<void> EarlyWindow::open_across_exec(const WindowSettings& settings, std::uint16_t preferred_port,
                                           const BrowserHostOptions& browser) {
  if (auto checked = check_label(settings); !checked) return std::unexpected(checked.error());
  auto token = draw_token();
  if (!token) return std::unexpected(token.error());
  auto bound = bind_loopback(preferred_port);
  if (!bound) return std::unexpected(bound.error());
  auto handed = start_browser_for_exec(browser, settings, page_url(bound->port, settings, *token));
  if (!handed) {
    ::close(bound->socket);
    return std::unexpected(handed.error());
  }
  // The token travels in a pipe, not in the environment or on a command line, where others could read it.
  std::ostringstream record;
  record << bound->socket << ' ' << handed->pid << ' ' << handed->output_read_fd << ' ' << handed->output_write_fd
         << ' ' << handed->devtools_to_fd << ' ' << handed->devtools_from_fd << ' ' << (handed->raised ? 1 : 0) << ' '
         << settings.label << ' ' << *token << '\n';
  const std::string text = record.str();
  int pipe[2];
  const bool written = ::pipe(pipe) == 0 && ::write(pipe[1], text.data(), text.size()) == ssize_t(text.size());
  if (written) {
    ::close(pipe[1]);
    ::fcntl(bound->socket, F_SETFD, 0);
    ::setenv(kHandOverVariable, std::to_string(pipe[0]).c_str(), 1);
    return {};
  }
  // The program then opens its window itself: this browser would only show a page that never loads.
  ::kill(-handed->pid, SIGTERM);
  ::close(bound->socket);
  for (int fd : {handed->devtools_to_fd, handed->devtools_from_fd})
    if (fd >= 0) ::close(fd);
  return fail("early_window_unusable", "cannot hand the window over");
}

std::optional<Result<EarlyWindow>> EarlyWindow::take_over(WindowSettings settings, BrowserHostOptions browser) {
  const char* named = std::getenv(kHandOverVariable);
  if (!named) return std::nullopt;
  const std::string fd_text = named;
  ::unsetenv(kHandOverVariable);  // not for our own children
  const auto unusable = [](const std::string& why) -> Result<EarlyWindow> {
    return fail("early_window_unusable", "the launcher's window cannot be taken over: " + why);
  };
  auto fd = descriptor(fd_text);
  if (!fd) return unusable("no record descriptor");
  auto record = read_record(*fd);
  if (!record) return std::unexpected(record.error());
  std::istringstream fields(*record);
  std::string listener_text, pid_text, read_text, write_text, to_text, from_text, raised_text, label, token;
  fields >> listener_text >> pid_text >> read_text >> write_text >> to_text >> from_text >> raised_text >> label >>
      token;
  auto listener = descriptor(listener_text);
  auto pid = descriptor(pid_text);
  auto read_fd = descriptor(read_text);
  auto write_fd = descriptor(write_text);
  auto to_fd = optional_descriptor(to_text);
  auto from_fd = optional_descriptor(from_text);
  if (!listener || !pid || *pid == 0 || !read_fd || !write_fd || !to_fd || !from_fd || (*to_fd < 0) != (*from_fd < 0) ||
      (raised_text != "0" && raised_text != "1") || !is_token(token) || !fields.eof())
    return unusable("a malformed record");
  if (label != settings.label) return unusable("it shows window " + label);
  const auto port = loopback_listener_port(*listener);
  if (!port) return unusable("its socket is not a loopback listener");
  ::fcntl(*listener, F_SETFD, FD_CLOEXEC);
  HandedBrowser handed{.pid = pid_t(*pid),
                       .output_read_fd = *read_fd,
                       .output_write_fd = *write_fd,
                       .devtools_to_fd = *to_fd,
                       .devtools_from_fd = *from_fd,
                       .raised = raised_text == "1",
                       .label = label};
  EarlyWindow early;
  early.listener_ = *listener;
  early.port_ = *port;
  early.token_ = std::move(token);
  early.settings_ = std::move(settings);
  auto host = adopt_browser(std::move(browser), handed, early.settings_,
                            page_url(early.port_, early.settings_, early.token_));
  if (!host) return std::unexpected(host.error());
  early.host_ = std::move(*host);
  return early;
}

}  // namespace tovix::shell
