#include "tovix/shell/shell.hpp"

#include <csignal>
#include <system_error>

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>

#include "close_request_hook.hpp"
#include "shell_log.hpp"
#include "envelope.hpp"
#include "server/listen.hpp"
#include "server/page_socket.hpp"
#include "server/token.hpp"
#include "tovix/base/named_thread.hpp"
#include "tovix/shell/close_request.hpp"

namespace tovix::shell {
namespace asio = boost::asio;

namespace {

// "<plugin>:default" or "<plugin>:allow-<command with - for _>".
bool granted(const std::vector<Capability>& capabilities, std::string_view label, std::string_view plugin,
             std::string_view command) {
  std::string all = fmt::format("{}:default", plugin);
  std::string one = fmt::format("{}:allow-{}", plugin, command);
  std::replace(one.begin() + long(plugin.size()), one.end(), '_', '-');
  for (const auto& capability : capabilities) {
    if (std::find(capability.windows.begin(), capability.windows.end(), label) == capability.windows.end()) continue;
    for (const auto& permission : capability.permissions)
      if (permission == all || permission == one) return true;
  }
  return false;
}

}  // namespace

Shell::Impl::~Impl() {
  if (host) hear_close_requests(*host, {});  // nothing may reach this shell from the host once it goes
  if (runtime) {
    runtime->join();
    log_info("shell: shutdown: tasks finished");
  }
  io.stop();
  if (io_thread.joinable()) io_thread.join();
  log_info("shell: shutdown: server stopped");
  host.reset();  // waits for the windows' browser to end
  log_info("shell: shutdown: windows gone");
}

Result<std::unique_ptr<Shell>> Shell::create(AppContext context, ShellOptions options) {
  auto impl = std::make_unique<Impl>();
  if (options.early) {
    EarlyWindow& early = *options.early;
    boost::system::error_code ec;
    impl->acceptor.assign(asio::ip::tcp::v4(), asio::ip::tcp::acceptor::native_handle_type(early.listener_), ec);
    if (ec) return fail("shell_bind_failed", "cannot take the early window's socket: " + ec.message());
    early.listener_ = -1;
    impl->token = std::move(early.token_);
    impl->host = std::move(early.host_);
    impl->early_label = early.settings_.label;
  } else {
    auto token = draw_token();
    if (!token) return std::unexpected(token.error());
    impl->token = std::move(*token);
    impl->host = std::move(options.host);
    if (!impl->host) {
      auto host = host_from_environment();
      if (!host) return std::unexpected(host.error());
      impl->host = std::move(*host);
    }
    if (auto bound = listen_preferring(impl->acceptor, options.preferred_port, options.port); !bound)
      return std::unexpected(bound.error());
  }
  // A window whose close the browser held back for its page's unsaved work: the page asks in its own words.
  impl->port = impl->acceptor.local_endpoint().port();
  impl->host_header = fmt::format("127.0.0.1:{}", impl->port);
  impl->origin = "http://" + impl->host_header;
  auto runtime = Runtime::start(options.task_threads, options.blocking_threads, options.picture_threads);
  if (!runtime) return std::unexpected(runtime.error());
  impl->runtime = std::move(*runtime);
  impl->context = std::move(context);
  // The early window's page may connect as soon as the server accepts: its window is there already.
  for (const auto& settings : impl->context.windows)
    if (settings.label == impl->early_label) impl->add_window_record(settings);
  if (options.states) impl->states = std::move(options.states);
  impl->options = std::move(options);
  // The shell exists before the first page can reach it: the early window's page may connect at once.
  Impl* raw = impl.get();
  auto shell = std::unique_ptr<Shell>(new Shell(std::move(impl)));
  // A window whose close the browser held back for its page's unsaved work: the page asks in its own words. With no
  // page to ask (gone, or between two connections) the browser's own question stands.
  hear_close_requests(*raw->host, [raw](const std::string& label) { return raw->request_close(label); });
  raw->start_accepting();
  try {
    raw->io_thread = spawn_named("tovix-shell-io", [raw] {
      // Every page message is read here first, the engine's input among them.
      const ThreadPriority priority = raise_current_thread_priority();
      log_info(fmt::format("shell: page socket thread up (priority {})", priority_name(priority)));
      raw->io.run();
    });
  } catch (const std::system_error& refused) {
    return fail("thread_refused", std::string("page socket thread: ") + refused.what());  // the shell goes with it
  }
  return shell;
}

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)), states_(impl_->states.get()) { impl_->self = this; }

Shell::~Shell() = default;

void Shell::on_command(CommandHandler handler) { impl_->command_handler = std::move(handler); }
void Shell::run_on_arrival(ArrivalFilter filter) { impl_->on_arrival = std::move(filter); }
void Shell::arrivals_wait_for(ArrivalFilter filter) { impl_->arrivals_wait_for = std::move(filter); }
void Shell::on_setup(SetupHook hook) { impl_->setup_hook = std::move(hook); }
void Shell::on_window_event(WindowEventHook hook) { impl_->window_hook = std::move(hook); }
void Shell::on_run_event(RunEventHook hook) { impl_->run_hook = std::move(hook); }
void Shell::add_plugin(Plugin plugin) {
  auto name = plugin.name;
  impl_->plugins.insert_or_assign(std::move(name), std::move(plugin));
}

int Shell::run() {
  // From here the handlers are all set: a page's input may be taken on arrival.
  impl_->running.store(true, std::memory_order_release);
  // Ctrl+C or a session manager's SIGTERM ends the program the orderly way, through the exit event.
  asio::signal_set signals(impl_->loop, SIGINT, SIGTERM);
  std::function<void(const boost::system::error_code&, int)> on_signal = [&](const boost::system::error_code& ec, int) {
    if (ec) return;
    const auto* hook = states().get<ExitSignalHook>();
    if (!hook || !hook->on_signal) return request_exit(0);
    try {
      hook->on_signal(*this);
    } catch (const std::exception& e) {
      log_error("shell: exit-signal hook threw", {{"error", e.what()}});
      request_exit(0);
    }
    signals.async_wait(on_signal);  // the next signal is the hook's too
  };
  signals.async_wait(on_signal);
  for (const auto& settings : impl_->context.windows) {
    if (settings.label == impl_->early_label) continue;  // built and shown already
    if (auto built = impl_->build_window(settings); !built)
      log_error("shell: a window could not be built", {{"window", settings.label}, {"error", built.error().message}});
  }
  if (impl_->setup_hook) {
    try {
      impl_->setup_hook(*this);
    } catch (const std::exception& e) {
      log_error("shell: setup hook threw", {{"error", e.what()}});
    }
  }
  impl_->report_run_event(RunEventKind::ready, 0);
  impl_->loop.run();
  log_info("shell: shutdown: event loop ended");
  return impl_->exit_code;
}

bool request_close(Shell& shell, std::string_view label) {
  return shell.emit_to(label, kWindowCloseRequested, "null").has_value();
}

bool Shell::Impl::request_close(std::string_view label) {
  std::shared_ptr<PageSocket> socket;
  {
    std::lock_guard lock(windows_lock);
    if (auto it = windows.find(label); it != windows.end()) socket = it->second.socket;
  }
  if (!socket) return false;
  socket->send(std::make_shared<const std::string>(event_message(kWindowCloseRequested, "null")));
  return true;
}

void Shell::request_exit(int code) {
  asio::post(impl_->loop, [impl = impl_.get(), code] {
    if (impl->exiting) return;
    impl->exiting = true;
    impl->exit_code = code;
    log_info(fmt::format("shell: shutdown: exit requested with code {}", code));
    impl->report_run_event(RunEventKind::exit_requested, code);
    impl->report_run_event(RunEventKind::exit, code);
    // Every page closes its own window, so that the browser ends the orderly way, with its profile written out.
    auto close = std::make_shared<const std::string>(R"({"window":"close"})");
    for (const auto& label : impl->self->window_labels()) {
      (void)impl->send_to(label, close);
      impl->host->close(label);
      log_info(fmt::format("shell: window {} closed", label));
    }
    asio::post(impl->io, [impl] {
      boost::system::error_code ignored;
      impl->acceptor.close(ignored);
    });
    impl->loop.stop();
  });
}

asio::io_context& Shell::loop() { return impl_->loop; }
Runtime& Shell::runtime() { return *impl_->runtime; }

Result<void> Shell::emit(std::string_view event, std::string_view payload_json) {
  if (!valid_event_name(event)) return fail("invalid_event_name", "bad event name " + std::string(event));
  if (!valid_json(payload_json)) return fail("invalid_payload_json", "event payload is not JSON");
  auto message = std::make_shared<const std::string>(event_message(event, payload_json));
  std::vector<std::shared_ptr<PageSocket>> sockets;
  {
    std::lock_guard lock(impl_->windows_lock);
    for (auto& [label, record] : impl_->windows)
      if (record.socket) sockets.push_back(record.socket);
  }
  for (auto& socket : sockets) socket->send(message);
  return {};
}

Result<void> Shell::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  if (!valid_event_name(event)) return fail("invalid_event_name", "bad event name " + std::string(event));
  if (!valid_json(payload_json)) return fail("invalid_payload_json", "event payload is not JSON");
  return impl_->send_to(label, std::make_shared<const std::string>(event_message(event, payload_json)));
}

std::optional<Window> Shell::window(std::string_view label) {
  std::lock_guard lock(impl_->windows_lock);
  if (impl_->windows.find(label) == impl_->windows.end()) return std::nullopt;
  return Window(*this, std::string(label));
}

std::vector<std::string> Shell::window_labels() {
  std::lock_guard lock(impl_->windows_lock);
  std::vector<std::string> labels;
  for (const auto& [label, record] : impl_->windows) labels.push_back(label);
  return labels;
}

Result<Window> Shell::build_window(const WindowSettings& settings) { return impl_->build_window(settings); }

std::uint16_t Shell::port() const { return impl_->port; }
const std::string& Shell::token() const { return impl_->token; }

std::string Shell::window_url(const WindowSettings& settings) const {
  return page_url(impl_->port, settings, impl_->token);
}

// --- event loop side ---

void Shell::Impl::dispatch(Invocation call) {
  Reply reply = call.reply;  // answers "not found" when no one takes the call
  std::string name = call.command;
  try {
    if (name.starts_with("plugin:")) {
      std::string_view rest = std::string_view(name).substr(7);
      auto bar = rest.find('|');
      auto plugin = bar == std::string_view::npos ? plugins.end() : plugins.find(rest.substr(0, bar));
      if (plugin == plugins.end()) {
        reply.reject_text("Command " + name + " not found");
        return;
      }
      auto command = rest.substr(bar + 1);
      if (!granted(context.capabilities, call.window_label, plugin->first, command)) {
        reply.reject_text("Command " + name + " not allowed for window " + call.window_label);
        return;
      }
      if (!plugin->second.handle(command, std::move(call))) reply.reject_text("Command " + name + " not found");
      return;
    }
    if (!command_handler || !command_handler(std::move(call))) reply.reject_text("Command " + name + " not found");
  } catch (const std::exception& e) {
    log_error("shell: a command threw", {{"command", name}, {"error", e.what()}});
    reply.reject_text("Command " + name + " failed: " + e.what());
  }
}

void Shell::Impl::queue_command(const std::shared_ptr<PendingCommands>& pending, Invocation call, bool holds_arrivals) {
  bool first = false;
  {
    std::lock_guard lock(pending->calls_lock);
    pending->calls.push_back({std::move(call), holds_arrivals});
    if (holds_arrivals) ++pending->holding_arrivals;
    first = !std::exchange(pending->turn_queued, true);
  }
  // The loop holds the page's commands, not its socket: a turn still queued when the shell ends must not keep a
  // socket past the I/O loop.
  if (first) asio::post(loop, [this, pending] { take_turn(pending); });
}

void Shell::Impl::take_turn(const std::shared_ptr<PendingCommands>& pending) {
  PendingCommands::Call next;
  bool more = false;
  {
    std::lock_guard lock(pending->calls_lock);
    next = std::move(pending->calls.front());
    pending->calls.pop_front();
    more = !pending->calls.empty();
    pending->turn_queued = more;
  }
  // The page's next command waits behind what else is queued on the loop, other pages' turns among it.
  if (more) asio::post(loop, [this, pending] { take_turn(pending); });
  dispatch(std::move(next.call));
  // A sync command has done its work when its handler returns; the page's arrivals may pass again once none is left.
  if (next.holds_arrivals) {
    std::lock_guard lock(pending->calls_lock);
    --pending->holding_arrivals;
  }
}

void Shell::Impl::report_window_event(WindowEventKind kind, std::string label) {
  if (kind == WindowEventKind::opened) log_info(fmt::format("shell: window {} opened", label));
  if (kind == WindowEventKind::destroyed) log_info(fmt::format("shell: window {} closed", label));
  asio::post(loop, [this, kind, label = std::move(label)] {
    if (window_hook) {
      try {
        window_hook(*self, WindowEvent{kind, label});
      } catch (const std::exception& e) {
        log_error("shell: window hook threw", {{"error", e.what()}});
      }
    }
    if (kind == WindowEventKind::destroyed) {
      std::lock_guard lock(windows_lock);
      if (windows.empty()) self->request_exit(0);
    }
  });
}

void Shell::Impl::report_run_event(RunEventKind kind, int code) {
  if (!run_hook) return;
  try {
    run_hook(*self, RunEvent{kind, code});
  } catch (const std::exception& e) {
    log_error("shell: run hook threw", {{"error", e.what()}});
  }
}

}  // namespace tovix::shell
