#pragma once
// The application shell: windows as pages on a loopback HTTP server, one WebSocket per window carrying commands,
// replies, events and window operations, managed states, lifecycle hooks and the async runtime.
//
// Use, on the main thread:
//   auto shell = Shell::create(std::move(context)).value();
//   shell->manage<ProgramState>(...); shell->on_command(...); shell->on_setup(...); ...
//   return shell->run();   // the event loop; returns the exit code after the exit event
//
// Threads: run() makes the calling thread the event loop, where invocations (in arrival order), plug-in commands
// and every hook run. Socket I/O runs on the shell's own I/O thread. Events, replies and window operations may be
// used from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "tovix/base/error.hpp"
#include "tovix/shell/assets.hpp"
#include "tovix/shell/invocation.hpp"
#include "tovix/shell/plugin.hpp"
#include "tovix/shell/runtime.hpp"
#include "tovix/shell/state_registry.hpp"
#include "tovix/shell/window.hpp"
#include "tovix/shell/window_host.hpp"

namespace tovix::shell {

// Which windows may call which plug-in commands (see plugin.hpp). Application commands are open to every window.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;  // built when the loop starts, before the setup hook
  std::vector<Capability> capabilities;
  const AssetTable* assets = nullptr;  // must outlive the shell; null serves nothing (every path 404)
  // Markup laid into the head of index.html each time it is served (the page's settings, so that the page needs no
  // round trip for them before it boots); null or empty: the file as it is. Called on the server's thread.
  std::function<std::string()> page_head;
};

// The first window, opened before the shell is built. The browser is the slowest part of a start by far, so it
// starts first: the loopback server's socket is bound and the launch token drawn at once, the window's page
// address is complete, and the browser comes up while the program builds the rest of itself. Its connections wait
// in the socket's queue until the shell (ShellOptions::early) takes them.
class EarlyWindow {
 public:
  // Binds 127.0.0.1 (`preferred_port` first when not 0, else or when it is taken any free port; failure:
  // "shell_bind_failed"), draws the token and opens the window of `settings` through `host`.
  static Result<EarlyWindow> open(WindowSettings settings, std::uint16_t preferred_port,
                                  std::unique_ptr<WindowHost> host);

  // For a launcher that replaces itself with the program (exec) once the browser is starting, which is then sooner
  // than the program could start it after loading its libraries: binds and draws as `open` does and starts the
  // browser with no thread of ours; the socket, the browser's output pipe and a record of them stay open across
  // the exec for take_over. Failure: as `open`, or "window_host_failed" / "early_window_unusable".
  static Result<void> open_across_exec(const WindowSettings& settings, std::uint16_t preferred_port,
                                       const BrowserHostOptions& browser);
  // In the program: the window the launcher opened for it (a browser host with `browser` then keeps its browser),
  // or nothing when no launcher did. Failure: "early_window_unusable".
  static std::optional<Result<EarlyWindow>> take_over(WindowSettings settings, BrowserHostOptions browser);

  EarlyWindow(EarlyWindow&& other) noexcept;
  EarlyWindow& operator=(EarlyWindow&& other) noexcept;
  ~EarlyWindow();  // closes the socket when no shell took it

  std::uint16_t port() const { return port_; }
  const std::string& label() const { return settings_.label; }

 private:
  EarlyWindow() = default;
  friend class Shell;

  std::intptr_t listener_ = -1;  // the listening socket as the system holds it; -1: none (taken or closed)
  std::uint16_t port_ = 0;
  std::string token_;
  WindowSettings settings_;
  std::unique_ptr<WindowHost> host_;
};

struct ShellOptions {
  std::unique_ptr<WindowHost> host;  // null: host_from_environment()
  std::uint16_t port = 0;            // 0: any free port on 127.0.0.1
  // With port 0: tried first, so that the pages keep their origin (and their local storage) from run to run;
  // when it is taken, any free port.
  std::uint16_t preferred_port = 0;
  std::chrono::milliseconds reconnect_grace{1500};  // a reload reconnects within it
  std::chrono::milliseconds token_deadline{5000};   // a tool's socket must show the token by then
  // A page whose socket is no longer read, because its unanswered commands and the messages waiting for it hold too
  // much, is closed when it takes none of those messages for this long.
  std::chrono::milliseconds unread_limit{10000};
  std::size_t task_threads = 4;
  // The most blocking jobs running at once (the pool grows to it), and the pool of picture fetches.
  std::size_t blocking_threads = 64;
  std::size_t picture_threads = 6;
  // States registered before the shell is built, so they exist before the first page can connect; null: none yet.
  std::unique_ptr<StateRegistry> states;
  // The window opened ahead: the shell serves on its socket with its token and host (`host`, `port` and
  // `preferred_port` are not used then), and its window, one of the context's windows, is not opened again.
  std::optional<EarlyWindow> early;
};

enum class RunEventKind {
  ready,           // the loop started; declared windows exist and the setup hook has run
  exit_requested,  // request_exit() was called or the last window was destroyed
  exit,            // the loop is about to end; run() returns after the hook
};

struct RunEvent {
  RunEventKind kind;
  int exit_code = 0;
};

// Returns true when it took the invocation. On false the shell rejects with "Command <name> not found".
using CommandHandler = std::function<bool(Invocation&& call)>;
// True for the commands that are handed to the command handler on the page socket's own thread as soon as they are
// read, instead of taking their turn on the event loop: input on the latency path, whose handlers are short and safe
// on any thread. Among themselves they keep the page's order, and they never overtake a command of their page that
// they wait for (see arrivals_wait_for).
using ArrivalFilter = std::function<bool(std::string_view command)>;
using SetupHook = std::function<void(Shell& shell)>;
using WindowEventHook = std::function<void(Shell& shell, const WindowEvent& event)>;
using RunEventHook = std::function<void(Shell& shell, const RunEvent& event)>;

class Shell {
 public:
  // Binds the loopback server (failure: "shell_bind_failed") and draws the launch token, or takes both from
  // `options.early`.
  static Result<std::unique_ptr<Shell>> create(AppContext context, ShellOptions options = {});
  ~Shell();

  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Hooks and plug-ins: set them before run().
  void on_command(CommandHandler handler);
  void run_on_arrival(ArrivalFilter filter);
  // The loop's commands that the on-arrival commands sent after them by the same page must not overtake (what they
  // change, those depend on). While one of them waits or runs, the page's on-arrival commands take their turn on the
  // loop behind it, in the page's order; other pages' are not held up.
  void arrivals_wait_for(ArrivalFilter filter);
  void on_setup(SetupHook hook);
  void on_window_event(WindowEventHook hook);
  void on_run_event(RunEventHook hook);
  void add_plugin(Plugin plugin);

  StateRegistry& states() { return *states_; }
  template <class T>
  Result<void> manage(T state) {
    return states_->manage<T>(std::move(state));
  }
  template <class T>
  Result<void> manage(std::shared_ptr<T> state) {
    return states_->manage<T>(std::move(state));
  }
  template <class T>
  T* state() const {
    return states_->get<T>();
  }

  // Runs the event loop on the calling thread until exit. Call once. SIGINT and SIGTERM request exit with code 0.
  int run();
  // Any thread: exit_requested then exit reach the run-event hook on the loop, then run() returns `code`.
  void request_exit(int code = 0);
  // The event loop, for posting work onto its thread.
  boost::asio::io_context& loop();
  Runtime& runtime();

  // Events: payload as JSON text, embedded unchanged. Fails with "invalid_event_name" or "invalid_payload_json";
  // emit_to also with "window_gone" for a label without a window. Windows whose page is reconnecting miss them.
  Result<void> emit(std::string_view event, std::string_view payload_json);
  Result<void> emit_to(std::string_view label, std::string_view event, std::string_view payload_json);

  // Windows, from any thread.
  std::optional<Window> window(std::string_view label);
  std::vector<std::string> window_labels();
  // Fails with "invalid_window_label" or "window_exists"; a host failure with its own error.
  Result<Window> build_window(const WindowSettings& settings);

  std::uint16_t port() const;
  // The page address of a window: http://127.0.0.1:PORT/PAGE?label=LABEL#token=TOKEN
  std::string window_url(const WindowSettings& settings) const;
  // The launch token; only tests and the window hosts need it.
  const std::string& token() const;

  struct Impl;

 private:
  explicit Shell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  StateRegistry* states_;

  friend class Window;
};

}  // namespace tovix::shell
