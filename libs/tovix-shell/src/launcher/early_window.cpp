// The first window, opened before its shell exists by the program itself. A launcher that starts the browser before
// the program is loaded and hands it over across an exec is the system's own (early_window_handover.cpp).

#include "envelope.hpp"
#include "launcher/early_window_parts.hpp"
#include "server/native_socket.hpp"
#include "server/token.hpp"
#include "tovix/shell/shell.hpp"

namespace tovix::shell {
Result<void> check_label(const WindowSettings& settings) {
  if (!valid_label(settings.label))
    return fail("invalid_window_label", "window labels are letters, digits, - and _: " + settings.label);
  return {};
}

// The label is checked before anything is acquired, so a refused one costs no token, socket or
// window. Every later failure returns its own error, and leaving the function destroys `early`,
// whose destructor closes a listener already stored in it.
Result<EarlyWindow> EarlyWindow::open(WindowSettings settings, std::uint16_t preferred_port,
                                      std::unique_ptr<WindowHost> host) {
  if (auto checked = check_label(settings); !checked) return std::unexpected(checked.error());
  EarlyWindow early;
  auto token = draw_token();
  if (!token) return std::unexpected(token.error());
  early.token_ = std::move(*token);
  // Bound before the window opens: the page's address needs the port actually obtained, which may
  // differ from `preferred_port`, and a page that loads early finds a listening socket.
  auto bound = bind_loopback(preferred_port);
  if (!bound) return std::unexpected(bound.error());
  // From here `early` owns the socket, so the return below on a failed open needs no close of its
  // own.
  early.listener_ = bound->socket;
  early.port_ = bound->port;
  early.settings_ = std::move(settings);
  early.host_ = std::move(host);
  if (auto opened = early.host_->open(early.settings_, page_url(early.port_, early.settings_, early.token_)); !opened)
    return std::unexpected(opened.error());
  return early;
}

// Taking the socket leaves -1 behind, so the moved-from object's destructor closes nothing and the
// listener has one owner.
EarlyWindow::EarlyWindow(EarlyWindow&& other) noexcept
    : listener_(std::exchange(other.listener_, -1)),
      port_(other.port_),
      token_(std::move(other.token_)),
      settings_(std::move(other.settings_)),
      host_(std::move(other.host_)) {}

EarlyWindow& EarlyWindow::operator=(EarlyWindow&& other) noexcept {
  // Without this check, a self-move would close the very listener it is meant to keep.
  if (this != &other) {
    if (listener_ >= 0) close_native_socket(NativeSocket(listener_));
    listener_ = std::exchange(other.listener_, -1);
    port_ = other.port_;
    token_ = std::move(other.token_);
    settings_ = std::move(other.settings_);
    // Destroys the host held before, if there was one, after its listener has been closed above.
    host_ = std::move(other.host_);
  }
  return *this;
}

EarlyWindow::~EarlyWindow() {
  // Runs before the members are destroyed, so the listener closes ahead of the host's own ending.
  if (listener_ >= 0) close_native_socket(NativeSocket(listener_));
}

}  // namespace tovix::shell
