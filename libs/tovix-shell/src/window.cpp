// Window records and their operations, from native code (Window) and from the page ({"window": …} messages).

#include <cmath>
#include <utility>

#include <boost/asio/post.hpp>
#include "envelope.hpp"
#include "server/page_socket.hpp"

namespace tovix::shell {
namespace {

Result<void> gone(std::string_view label) { return fail("window_gone", "no window labelled " + std::string(label)); }

std::shared_ptr<const std::string> directive(const nlohmann::json& message) {
  return std::make_shared<const std::string>(message.dump());
}

}  // namespace

// The check and the insertion share one lock, so of two calls with the same label only one can
// succeed.
bool Shell::Impl::add_window_record(const WindowSettings& settings) {
  std::lock_guard lock(windows_lock);
  if (windows.contains(settings.label)) return false;
  WindowRecord record;
  record.settings = settings;
  record.visible = settings.visible;
  record.title = settings.title;
  record.size = settings.size;
  // The scale is still 1.0 here, so the physical size is the rounded logical one until the page
  // reports its metrics.
  record.inner = {std::uint32_t(std::lround(settings.size.width)), std::uint32_t(std::lround(settings.size.height))};
  windows.emplace(settings.label, std::move(record));
  return true;
}

Result<Window> Shell::Impl::build_window(const WindowSettings& settings) {
  if (!valid_label(settings.label))
    return fail("invalid_window_label", "window labels are letters, digits, - and _: " + settings.label);
  std::string url = self->window_url(settings);
  // The record goes in before the host opens the window, so a page that connects at once finds its
  // label. If opening fails, the record is taken out again and the label is free for another try.
  if (!add_window_record(settings)) return fail("window_exists", "a window labelled " + settings.label + " exists");
  if (auto opened = host->open(settings, url); !opened) {
    std::lock_guard lock(windows_lock);
    windows.erase(settings.label);
    return std::unexpected(opened.error());
  }
  return Window(*self, settings.label);
}

// Whoever erases the record does the rest of the closing. A second call for the label finds
// nothing and returns window_gone, so one record gives one destroyed event.
Result<void> Shell::Impl::close_window(const std::string& label) {
  std::shared_ptr<PageSocket> socket;
  {
    std::lock_guard lock(windows_lock);
    auto it = windows.find(label);
    if (it == windows.end()) return gone(label);
    // Taken out of the record so that the sending and closing below, and the calls to the host and
    // the event hook, run without the lock.
    socket = std::move(it->second.socket);
    windows.erase(it);
  }
  if (socket) {
    // The page must be told before its socket is closed, as nothing can be sent to it afterwards.
    socket->send(directive({{"window", "close"}}));
    socket->close();
  }
  host->close(label);
  report_window_event(WindowEventKind::destroyed, label);
  return {};
}

// Copies the socket pointer under the lock and sends outside it; the copy keeps the socket alive
// if the window closes meanwhile.
Result<void> Shell::Impl::send_to(std::string_view label, std::shared_ptr<const std::string> message) {
  std::shared_ptr<PageSocket> socket;
  {
    std::lock_guard lock(windows_lock);
    auto it = windows.find(label);
    if (it == windows.end()) return gone(label);
    socket = it->second.socket;
  }
  // With no page connected the message is dropped and the call still succeeds; only a missing
  // record is an error.
  if (socket) socket->send(std::move(message));
  return {};
}

// Carries out one operation on the window of the socket's own label, so a page cannot name another
// window. Results and errors are passed to answer() as JSON text, hence the quotes inside the
// error strings.
void Shell::Impl::handle_window_op(const std::shared_ptr<PageSocket>& socket, std::optional<std::uint64_t> id,
                                   std::string_view op, const json::Value* args) {
  const std::string& label = socket->label();
  // A later duplicate member wins, as it did in a map.
  auto arg = [&](const char* key) { return args != nullptr ? args->find(key) : nullptr; };
  // A missing member, a value that is no number and a number that is not finite all come back as
  // nullopt, so callers check once.
  auto number = [&](const char* key) -> std::optional<double> {
    const json::Value* v = arg(key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return std::isfinite(v->as_double()) ? std::optional<double>(v->as_double()) : std::nullopt;
  };
  auto answer = [&](bool ok, const std::string& json) {
    // A message without an id gets no reply, but its operation still takes effect.
    if (id) socket->send(std::make_shared<const std::string>(reply_message(*id, ok, json)));
  };

  if (op == "close") {
    // Answered first, because close_window closes the very socket the reply travels on.
    answer(true, "null");
    (void)close_window(label);
    return;
  }
  bool resized = false;
  std::string result = "null";
  {
    std::lock_guard lock(windows_lock);
    auto it = windows.find(label);
    // A socket that a newer one has replaced is refused as well, so a page's old connection cannot
    // change the record.
    if (it == windows.end() || it->second.socket != socket) return answer(false, R"("window_gone")");
    WindowRecord& w = it->second;
    if (op == "show") {
      w.visible = true;
    } else if (op == "hide") {
      w.visible = false;
    } else if (op == "isVisible") {
      result = w.visible ? "true" : "false";
    } else if (op == "minimize") {
      // The page's host owns minimizing; the shell has nothing to record.
    } else if (op == "toggleMaximize") {
      w.maximized = !w.maximized;
      result = w.maximized ? "true" : "false";
    } else if (op == "isMaximized") {
      result = w.maximized ? "true" : "false";
    } else if (op == "setTitle") {
      const json::Value* title = arg("title");
      if (title == nullptr || !title->is_string()) return answer(false, R"("invalid request")");
      w.title = title->as_string();
    } else if (op == "setSize") {
      auto width = number("width"), height = number("height");
      // Returns before anything is written, so an invalid request leaves the record as it was.
      if (!width || !height || *width <= 0 || *height <= 0) return answer(false, R"("invalid request")");
      // Only the logical size changes here; inner follows when the page sends its metrics.
      w.size = {*width, *height};
    } else if (op == "placement") {
      // A browser that already runs takes a later window's size from its own memory, not from the command line:
      // the page sets its window's size and place itself once that window exists, the first time it asks.
      if (!std::exchange(w.placed, true))
        result =
            nlohmann::json{{"width", w.size.width}, {"height", w.size.height}, {"center", w.settings.centered}}.dump();
    } else if (op == "metrics") {
      auto width = number("innerWidth"), height = number("innerHeight"), scale = number("scale");
      // An inner size of zero is accepted, but a scale must be above zero.
      if (!width || !height || !scale || *width < 0 || *height < 0 || *scale <= 0)
        return answer(false, R"("invalid request")");
      // Logical size times scale, rounded: 800 by 600 at a scale of 1.5 gives 1200 by 900.
      PhysicalSize inner{std::uint32_t(std::lround(*width * *scale)), std::uint32_t(std::lround(*height * *scale))};
      // Compared before the record is overwritten below. A new scale counts as a resize even when
      // the physical size comes out the same.
      resized = inner != w.inner || *scale != w.scale;
      w.inner = inner;
      w.scale = *scale;
      w.size = {*width, *height};
    } else {
      return answer(false, R"("unknown window operation")");
    }
  }
  answer(true, result);
  // Reported after the lock is released: windows_lock is not recursive, and the Window methods
  // take it too.
  if (resized) report_window_event(WindowEventKind::resized, label);
}

// --- Window ---

namespace {

// Finds the record and runs f on it under the lock. f must return a Result, must not take
// windows_lock again, and must not keep the reference, which is good only while the lock is held.
template <class F>
auto with_record(Shell::Impl& impl, const std::string& label, F&& f) -> decltype(f(std::declval<WindowRecord&>())) {
  std::lock_guard lock(impl.windows_lock);
  auto it = impl.windows.find(label);
  if (it == impl.windows.end()) return std::unexpected(Error{"window_gone", "no window labelled " + label});
  return f(it->second);
}

}  // namespace

Result<bool> Window::is_visible() const {
  return with_record(*shell_->impl_, label_, [](WindowRecord& w) -> Result<bool> { return w.visible; });
}

Result<void> Window::show() {
  return with_record(*shell_->impl_, label_, [](WindowRecord& w) -> Result<void> {
    w.visible = true;
    return {};
  });
}

Result<void> Window::hide() {
  return with_record(*shell_->impl_, label_, [](WindowRecord& w) -> Result<void> {
    w.visible = false;
    return {};
  });
}

// Succeeds without effect while no page is connected, as send_to does.
Result<void> Window::focus() { return shell_->impl_->send_to(label_, directive({{"window", "focus"}})); }

// Stores the title before sending it, so the record is right even with no page connected. The lock
// is released in between; a window closed at that moment makes send_to return window_gone.
Result<void> Window::set_title(std::string title) {
  auto stored = with_record(*shell_->impl_, label_, [&](WindowRecord& w) -> Result<void> {
    w.title = title;
    return {};
  });
  if (!stored) return stored;
  return shell_->impl_->send_to(label_, directive({{"window", "setTitle"}, {"title", title}}));
}

Result<void> Window::set_size(LogicalSize size) {
  // Written as !(x > 0) so that NaN is refused too, since NaN <= 0 is false; isfinite then catches
  // infinity.
  if (!(size.width > 0) || !(size.height > 0) || !std::isfinite(size.width) || !std::isfinite(size.height))
    return fail("invalid_window_size", "window sizes must be positive");
  auto stored = with_record(*shell_->impl_, label_, [&](WindowRecord& w) -> Result<void> {
    w.size = size;
    return {};
  });
  if (!stored) return stored;
  return shell_->impl_->send_to(label_,
                                directive({{"window", "setSize"}, {"width", size.width}, {"height", size.height}}));
}

Result<double> Window::scale_factor() const {
  return with_record(*shell_->impl_, label_, [](WindowRecord& w) -> Result<double> { return w.scale; });
}

Result<PhysicalSize> Window::inner_size() const {
  return with_record(*shell_->impl_, label_, [](WindowRecord& w) -> Result<PhysicalSize> { return w.inner; });
}

Result<void> Window::close() { return shell_->impl_->close_window(label_); }

bool Window::takes_mouse_events() const {
  // The empty lambda only asks whether the record exists. The lock is released again before the
  // host is called, and a window that is gone gives false.
  return with_record(*shell_->impl_, label_, [](WindowRecord&) -> Result<void> { return {}; }).has_value() &&
         shell_->impl_->host->takes_mouse_events(label_);
}

Result<void> Window::send_mouse_event(const PageMouseEvent& event) {
  // The same existence check, but here a missing window is returned to the caller as the
  // window_gone error.
  if (auto there = with_record(*shell_->impl_, label_, [](WindowRecord&) -> Result<void> { return {}; }); !there)
    return there;
  return shell_->impl_->host->send_mouse_event(label_, event);
}

Result<void> Window::emit(std::string_view event, std::string_view payload_json) {
  return shell_->emit_to(label_, event, payload_json);
}

}  // namespace tovix::shell
