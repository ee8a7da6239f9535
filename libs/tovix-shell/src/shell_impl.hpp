#pragma once
// The shell's insides, shared by the server sessions, the window operations and the dispatcher.

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "tovix/net/accept_loop.hpp"
#include "tovix/net/connection_table.hpp"
#include "tovix/shell/shell.hpp"

namespace tovix::shell {

class PageSocket;
class HttpSession;
struct PendingCommands;

// Guarded by Shell::Impl::windows_lock.
struct WindowRecord {
  WindowSettings settings;
  bool visible = false;
  bool maximized = false;
  std::string title;
  LogicalSize size;
  double scale = 1.0;
  PhysicalSize inner;
  std::shared_ptr<PageSocket> socket;  // the page's current socket, if connected
  bool opened = false;                 // the opened event was reported
  bool placed = false;                 // the page was given its window's size and place
  std::uint64_t generation = 0;        // bumped on every connect and disconnect; a grace timer checks it
};

struct Shell::Impl {
  Shell* self = nullptr;
  AppContext context;
  ShellOptions options;
  std::unique_ptr<StateRegistry> states = std::make_unique<StateRegistry>();

  // The event loop (run() on the main thread) and the socket I/O loop (own thread).
  boost::asio::io_context loop;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> loop_guard{loop.get_executor()};
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> io_guard{io.get_executor()};
  boost::asio::ip::tcp::acceptor acceptor{io};
  std::unique_ptr<tovix::net::AcceptLoop> accepting;  // I/O thread only
  // Sockets that have not shown the token yet; an authenticated or ended one gives its place back.
  std::shared_ptr<tovix::net::ConnectionTable> token_waits;
  // Plain HTTP connections; an upgraded one gives its place back.
  std::shared_ptr<tovix::net::ConnectionTable> plain_connections;
  std::thread io_thread;

  std::string token;
  std::uint16_t port = 0;
  std::string host_header;  // "127.0.0.1:PORT"
  std::string origin;       // "http://127.0.0.1:PORT"
  std::unique_ptr<WindowHost> host;
  std::unique_ptr<Runtime> runtime;
  std::string early_label;  // the window the host showed before the shell was built (ShellOptions::early)

  CommandHandler command_handler;
  ArrivalFilter on_arrival;
  ArrivalFilter arrivals_wait_for;
  // run() was called, so the handlers and filters above are set for good. Before, a page's commands (the early
  // window's page may send some) wait on the loop, in their order, for the loop to start.
  std::atomic<bool> running{false};
  SetupHook setup_hook;
  WindowEventHook window_hook;
  RunEventHook run_hook;
  std::map<std::string, Plugin, std::less<>> plugins;

  std::mutex windows_lock;
  std::map<std::string, WindowRecord, std::less<>> windows;

  bool exiting = false;  // event loop only
  int exit_code = 0;

  ~Impl();

  // Server (server.cpp).
  void start_accepting();
  // A place among the sockets that wait for their token; past the limit the oldest of them is turned away.
  // `ours`: our own user owns the socket's client.
  tovix::net::ConnectionTable::Place wait_for_token(const std::shared_ptr<PageSocket>& socket, bool ours);
  bool window_known(std::string_view label);
  // The page behind `socket` proved the token; false when its window is gone.
  bool attach(const std::string& label, const std::shared_ptr<PageSocket>& socket);
  void detach(const std::string& label, const std::shared_ptr<PageSocket>& socket);
  void on_page_message(const std::shared_ptr<PageSocket>& socket, std::string_view text);

  // Windows (window.cpp).
  Result<Window> build_window(const WindowSettings& settings);
  // The record of a window about to be shown; false when one of that label exists.
  bool add_window_record(const WindowSettings& settings);
  Result<void> close_window(const std::string& label);
  Result<void> send_to(std::string_view label, std::shared_ptr<const std::string> message);
  // Tells the window's page that its window was asked to close; false when it has no page connected.
  bool request_close(std::string_view label);
  void handle_window_op(const std::shared_ptr<PageSocket>& socket, std::optional<std::uint64_t> id, std::string_view op,
                        const json::Value* args);

  // Event loop (shell.cpp).
  // A page's command for the loop (I/O thread). Each page's commands run in the order they came, one per turn, and
  // the pages with commands waiting take turns.
  // `holds_arrivals`: the page's on-arrival commands wait until this one has run.
  void queue_command(const std::shared_ptr<PendingCommands>& pending, Invocation call, bool holds_arrivals);
  void take_turn(const std::shared_ptr<PendingCommands>& pending);
  void dispatch(Invocation call);
  void report_window_event(WindowEventKind kind, std::string label);
  void report_run_event(RunEventKind kind, int code);
};

}  // namespace tovix::shell
