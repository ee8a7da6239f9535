/*
 * Builds, feeds and tears down the one HID session. A start opens the transport, hands it to a
 * worker thread, binds a loopback stream that feeds the same queue, and only then publishes the
 * session and its route. Commands reach the queue through the slot under `session_lock`, while the
 * engine uses a copied route and so never waits for a start or a stop. Locks are taken in the
 * order `session_lock`, then `stop_lock` or `route_lock`. Teardown runs the other way round,
 * stream before worker. The last part reads the transport choice from JSON.
 */
#include "device/hid_session.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "command/command_args.hpp"
#include "command/command_error.hpp"
#include "device/aoa_transport.hpp"
#include "device/runtime_perf.hpp"
#include "device/serial_transport.hpp"
#include "device/usb_state.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/named_thread.hpp"
#include "tovix/base/uuid.hpp"
#include "tovix/pal/hid/keyboard.hpp"
#include "tovix/pal/hid/mouse.hpp"
#include "tovix/pal/hid/pen.hpp"
#include "tovix/pal/hid/touch.hpp"
#include "tovix/pal/libusb_impl.hpp"

namespace tovix_lib {
namespace {

constexpr const char* kHidSessionLogTarget = "tovix_lib::hid_session";

}  // namespace

// Runs twice in a normal stop, once from the stop procedure and again from the destructor; the
// `joinable` checks make the second pass harmless. They also let it end a half-built session that
// has a worker but no stream thread yet.
void HidSession::end_threads() {
  // The stream goes first because it holds a sender of its own into the worker's queue; with it
  // joined, no stream frame can be queued behind the worker's stop message.
  if (stream_stop) stream_stop->request();
  if (stream_thread.joinable()) {
    stream_thread.join();
    if (stream_panicked && stream_panicked->load())
      tovix::log::emit(kHidSessionLogTarget, tovix::log::Level::warn, "hid stream server panicked", {});
  }
  if (worker_thread.joinable()) {
    // The result is ignored because a worker that has already ended needs no message; the join
    // follows either way.
    if (worker_tx) (void)worker_tx->send(hid_session::HidWorkerStop{});
    worker_thread.join();
    if (worker_panicked && worker_panicked->load())
      tovix::log::emit(kHidSessionLogTarget, tovix::log::Level::warn, "hid session worker panicked", {});
  }
}

HidSession::~HidSession() { end_threads(); }

void HidSession::stop(std::unique_ptr<HidSession> session, std::atomic<bool>& running) {
  std::fprintf(stderr, "[TovixCal] stop_session called (had_session=%s)\n", session ? "true" : "false");
  std::fflush(stderr);
  if (session) {
    session->end_threads();
    session.reset();
  }
  // Cleared only after both threads are joined, so this store comes after anything they did to the
  // flag.
  running.store(false);
}

}  // namespace tovix_lib

namespace tovix_lib::hid_session {
namespace {

using tovix::pal::HidDeviceKind;

// Keeps a plain reference to the shell, while the worker and stream contexts share ownership of
// this object. The shell must therefore outlive both threads.
class ShellHost final : public HidSessionHost {
 public:
  explicit ShellHost(tovix::shell::Shell& shell) : shell_(shell) {}
  tovix::Result<void> emit(std::string_view event, std::string payload_json) override {
    return shell_.emit(event, std::move(payload_json));
  }
  tovix::Result<std::string> append_perf_line(std::string_view line) override {
    return runtime_perf::append_runtime_perf(shell_, line);
  }

 private:
  tovix::shell::Shell& shell_;
};

// Keeps the first occurrence of each kind and the requested order: {Touch, Keyboard, Touch}
// becomes {Touch, Keyboard}.
std::vector<HidDeviceKind> without_repeats(const std::vector<HidDeviceKind>& kinds) {
  std::vector<HidDeviceKind> out;
  for (HidDeviceKind kind : kinds) {
    if (std::find(out.begin(), out.end(), kind) == out.end()) out.push_back(kind);
  }
  return out;
}

// A serial transport uses only the port and ignores the device selector and the kinds. An
// accessory is looked up by the selector first, and any lookup error is reported as the one
// device-not-found code.
tovix::Result<std::unique_ptr<HidTransport>> open_transport(const HidSessionStartArgs& args,
                                                            const std::vector<HidDeviceKind>& kinds,
                                                            tovix::pal::UsbEnv& usb) {
  if (args.transport.kind == TransportChoice::Kind::serial) {
    auto port = open_serial(args.transport.port, std::chrono::milliseconds(50));
    if (!port) return std::unexpected(port.error());
    return std::make_unique<SerialHidTransport>(std::move(*port));
  }
  auto identity = tovix::pal::libusb_impl::lookup_platform_id(args.device_selector, usb);
  if (!identity) return tovix::fail(kDeviceNotFound);
  auto opened = AoaHidTransport::open(*identity, kinds, usb);
  if (!opened) return std::unexpected(opened.error());
  return std::unique_ptr<HidTransport>(std::move(*opened));
}

// A thread body that notes whether it threw (the spawner's catch-all logs what).
std::function<void()> noting_panic(std::shared_ptr<std::atomic<bool>> panicked, std::function<void()> body) {
  return [panicked = std::move(panicked), body = std::move(body)] {
    try {
      body();
    } catch (...) {
      // Stored before the rethrow, so the flag is already set when `end_threads` reads it after
      // the join.
      panicked->store(true);
      throw;
    }
  };
}

// `N` is the report length of one device kind, fixed at compile time by the calling handler. Goes
// through `queue_report`, so a command waits while a start holds the slot.
template <std::size_t N>
void send_command(tovix::shell::Invocation& call, std::uint16_t hid_id) {
  auto args = read_args(call, State<HidSessionState>{"sessionState"}, Arg<std::array<std::uint8_t, N>>{"report"});
  if (!args) return;
  auto& [state, report] = *args;
  answer(call.reply, queue_report(*state, hid_id, report));
}

// Takes the session out of its slot (the caller holds `session_lock`), and its route with it.
std::unique_ptr<HidSession> take_session(HidSessionState& state) {
  {
    // The route goes before the session, so the engine is refused from here on. A caller that
    // copied the route just earlier may still enqueue once, which is harmless to memory because
    // the copy owns what it uses.
    std::lock_guard route(state.route_lock);
    state.route.reset();
  }
  return std::move(state.session);
}

UsbState& usb_state_of(tovix::shell::Shell& shell) {
  auto* usb = shell.state<UsbState>();
  if (usb == nullptr) {
    tovix::log::emit(kHidSessionLogTarget, tovix::log::Level::err, "state() called before manage() for UsbState", {});
    std::abort();
  }
  return *usb;
}

}  // namespace

// The ordered JSON type keeps `url` ahead of `token` in the text.
std::string endpoint_json(const HidStreamEndpoint& endpoint) {
  return nlohmann::ordered_json{{"stream", {{"url", endpoint.url}, {"token", endpoint.token}}}}.dump();
}

tovix::Result<HidStreamEndpoint> start(HidSessionState& state, const std::shared_ptr<std::atomic<bool>>& running,
                                       const HidSessionStartArgs& args, const StartDeps& deps) {
  // Held until the function returns, opening the device included. The brief lock of `stop_lock`
  // that follows waits out a stop that has already emptied the slot but is still joining threads
  // and closing the transport.
  std::lock_guard slot(state.session_lock);
  { std::lock_guard stops_done(state.stop_lock); }
  // A session whose worker has failed still fills the slot, so it must be stopped before another
  // start can succeed.
  if (state.session) return tovix::fail("session_already_running");
  if (args.devices.empty()) return tovix::fail("no_devices_requested");
  const auto kinds = without_repeats(args.devices);
  // The phone knows only the devices registered on it; a bridge board takes a frame of every kind.
  RegisteredIds registered = kEveryHidId;
  if (args.transport.kind == TransportChoice::Kind::aoa) {
    registered = 0;
    // One bit per HID id: a keyboard with id 1 and a touch device with id 3 give 2 | 8 = 10, and a
    // report for id 2 is then refused.
    for (HidDeviceKind kind : kinds) registered |= RegisteredIds{1} << tovix::pal::hid_id(kind);
  }
  auto transport = open_transport(args, kinds, deps.usb != nullptr ? *deps.usb : tovix::pal::system_usb_env());
  if (!transport) return std::unexpected(transport.error());

  nlohmann::ordered_json kind_names = nlohmann::ordered_json::array();
  for (HidDeviceKind kind : kinds) kind_names.push_back(tovix::pal::display_name(kind));
  const std::string transport_text = args.transport.kind == TransportChoice::Kind::serial
                                         ? "Serial { port: " + args.transport.port + " }"
                                         : "Aoa";
  tovix::log::emit(kHidSessionLogTarget, tovix::log::Level::info, "hid session registered",
                   {{"device", args.device_selector}, {"devices", kind_names}, {"transport", transport_text}});

  auto [worker_tx, worker_rx] = tovix::make_channel<HidWorkerMessage>();
  auto stats = std::make_shared<HidQueueStats>();
  // Shared because a `std::function` must be copyable and the context owns a transport that is
  // not. It also keeps the transport within reach here if the thread cannot be started and the
  // body never moves it out.
  auto worker = std::make_shared<HidWorkerContext>(HidWorkerContext{
      deps.host, std::move(worker_rx), running, stats, std::move(*transport), args.runtime_perf_logging, deps.clock});
  auto session = std::make_unique<HidSession>();
  session->worker_panicked = std::make_shared<std::atomic<bool>>(false);
  session->stream_panicked = std::make_shared<std::atomic<bool>>(false);
  auto worker_thread = tovix::start_thread(
      deps.spawn, "hid-session", noting_panic(session->worker_panicked, [worker] { worker_main(std::move(*worker)); }));
  if (!worker_thread) {
    tovix::log::emit(kHidSessionLogTarget, tovix::log::Level::warn,
                     "spawn hid worker failed: " + worker_thread.error().message, {});
    // Unlike a plain drop, closing takes the HID devices off the phone again.
    close_transport(std::move(worker->transport));
    return tovix::fail("hid_worker_spawn_failed");
  }
  session->worker_thread = std::move(*worker_thread);
  // Must be set whenever the worker thread is, since `end_threads` can ask the worker to stop only
  // through this sender.
  session->worker_tx.emplace(worker_tx);
  session->registered = registered;
  session->stats = stats;
  session->clock = deps.clock;

  // From here on a failure ends the worker, which closes the transport (HidSession's destructor does it).
  auto listener = bind_stream_listener();
  if (!listener) return std::unexpected(listener.error());
  auto token = tovix::Uuid::random_v4();
  if (!token) return tovix::fail("hid_stream_spawn_failed", token.error().message);
  session->stream_token = token->hyphenated();
  session->stream_url = fmt::format("ws://127.0.0.1:{}/hid", listener->port);
  // Made while `listener` still holds its `io`; the listener is moved into the stream context just
  // below.
  session->stream_stop = std::make_shared<StreamStop>(listener->io);
  auto stream = std::make_shared<HidStreamContext>(
      HidStreamContext{deps.host, worker_tx, session->stream_url, session->stream_token, session->stream_stop, stats,
                       deps.clock, std::move(*listener), deps.stream_timings, registered});
  auto stream_thread = tovix::start_thread(deps.spawn, "hid-stream", noting_panic(session->stream_panicked, [stream] {
                                             stream_server_main(std::move(*stream));
                                           }));
  if (!stream_thread) return tovix::fail("hid_stream_spawn_failed", stream_thread.error().message);
  session->stream_thread = std::move(*stream_thread);

  // Copied out now because `session` is moved into the slot before the return.
  HidStreamEndpoint endpoint{session->stream_url, session->stream_token};
  auto route = std::make_shared<const HidReportRoute>(HidReportRoute{worker_tx, stats, deps.clock, registered});
  state.session = std::move(session);
  {
    std::lock_guard published(state.route_lock);
    state.route = std::move(route);
  }
  // Every error return lies above this line, which is why a failed start leaves the flag as it
  // was.
  running->store(true);
  return endpoint;
}

void stop(HidSessionState& state, std::atomic<bool>& running) {
  std::unique_lock slot(state.session_lock);
  // Taken while the slot is still locked. If the slot were released first, a start could slip in
  // between, find it empty and open the device while the old session still holds it.
  std::lock_guard stopping(state.stop_lock);
  std::unique_ptr<HidSession> session = take_session(state);
  // Released before the threads are joined, so commands arriving meanwhile fail at once with
  // "session_not_running" instead of waiting for the join.
  slot.unlock();
  HidSession::stop(std::move(session), running);
}

tovix::Result<void> queue_report(HidSessionState& state, std::uint16_t hid_id, std::span<const std::uint8_t> report) {
  // Held through the enqueue, which keeps the session referenced below from being taken out and
  // destroyed.
  std::lock_guard slot(state.session_lock);
  if (!state.session) return tovix::fail(std::string(kSessionNotRunning));
  HidSession& s = *state.session;
  if (!is_registered(s.registered, hid_id)) return tovix::fail("hid_device_not_registered");
  return enqueue(*s.worker_tx, *s.stats, *s.clock, hid_id, report, TouchPhase::other);
}

tovix::Result<void> queue_report_now(HidSessionState& state, std::uint16_t hid_id,
                                     std::span<const std::uint8_t> report) {
  std::shared_ptr<const HidReportRoute> route;
  {
    std::lock_guard read(state.route_lock);
    // Copying the pointer keeps the queue, statistics and clock alive after the lock is dropped,
    // even if a stop takes the session out before the enqueue.
    route = state.route;
  }
  if (!route) return tovix::fail(std::string(kSessionNotRunning));
  if (!is_registered(route->registered, hid_id)) return tovix::fail("hid_device_not_registered");
  return enqueue(route->queue, *route->stats, *route->clock, hid_id, report, TouchPhase::other);
}

tovix::Result<void> send_report(tovix::shell::Shell& shell, std::uint16_t hid_id,
                                std::span<const std::uint8_t> report) {
  auto* state = shell.state<HidSessionState>();
  // A shell that manages no session state answers just like an empty slot.
  if (state == nullptr) return tovix::fail(std::string(kSessionNotRunning));
  return queue_report_now(*state, hid_id, report);
}

std::shared_ptr<HidSessionHost> shell_host(tovix::shell::Shell& shell) { return std::make_shared<ShellHost>(shell); }

void stop_from_lifecycle(tovix::shell::Shell& shell) {
  auto* state = shell.state<HidSessionState>();
  if (state == nullptr) return;
  // Waits for a start in progress, so a session that is just coming up is stopped too.
  std::unique_lock slot(state->session_lock);
  // Unlike `stop`, an empty slot ends it here, with nothing logged and `running` untouched.
  if (!state->session) return;
  std::lock_guard stopping(state->stop_lock);
  std::unique_ptr<HidSession> session = take_session(*state);
  slot.unlock();
  tovix::log::emit(kHidSessionLogTarget, tovix::log::Level::info, "stopping hid session from lifecycle hook", {});
  HidSession::stop(std::move(session), *usb_state_of(shell).hid_session_running);
}

void hid_session_start(tovix::shell::Invocation call) {
  auto args = read_args(call, State<UsbState>{"appState"}, State<HidSessionState>{"sessionState"},
                        Arg<HidSessionStartArgs>{"args"});
  if (!args) return;
  auto& [usb, state, start_args] = *args;
  StartDeps deps;
  // Only the host is filled in; the clock, USB, thread starter and timings keep their defaults.
  deps.host = shell_host(*call.shell);
  auto endpoint = start(*state, usb->hid_session_running, start_args, deps);
  if (!endpoint) {
    reject(call.reply, endpoint.error());
    return;
  }
  call.reply.resolve(endpoint_json(*endpoint));
}

void hid_session_stop(tovix::shell::Invocation call) {
  auto args = read_args(call, State<UsbState>{"appState"}, State<HidSessionState>{"sessionState"});
  if (!args) return;
  auto& [usb, state] = *args;
  stop(*state, *usb->hid_session_running);
  // Resolves the same way whether or not a session was there to stop.
  call.reply.resolve("null");
}

// This and the next three handlers differ only in report length and HID id; whether the session
// registered that id is checked in `queue_report`.
void hid_send_key(tovix::shell::Invocation call) {
  send_command<tovix::pal::hid::keyboard::kReportLength>(call, tovix::pal::hid::keyboard::kHidId);
}
void hid_send_mouse(tovix::shell::Invocation call) {
  send_command<tovix::pal::hid::mouse::kReportLength>(call, tovix::pal::hid::mouse::kHidId);
}
void hid_send_touch(tovix::shell::Invocation call) {
  send_command<tovix::pal::hid::touch::kReportLength>(call, tovix::pal::hid::touch::kHidId);
}
void hid_send_pen(tovix::shell::Invocation call) {
  send_command<tovix::pal::hid::pen::kReportLength>(call, tovix::pal::hid::pen::kHidId);
}

}  // namespace tovix_lib::hid_session

// Checks the tag by hand before reading the whole object, so a bad `kind` is reported ahead of a
// bad `port`: {"kind":"usb","port":5} fails on "usb". `out` is written only on success.
tovix::json::Status tovix::json::ReadTraits<tovix_lib::hid_session::TransportChoice>::read(
    const Value& v, const ReadContext& c, tovix_lib::hid_session::TransportChoice& out) {
  using Choice = tovix_lib::hid_session::TransportChoice;
  struct Tagged {
    std::string kind;
    // Optional so that a missing port passes the general read and is judged afterwards by kind.
    std::optional<std::string> port;
    static auto json_record() {
      return record("TransportChoice", field("kind", &Tagged::kind), field("port", &Tagged::port));
    }
  };
  if (!v.is_object()) return std::unexpected(c.invalid_type(v, expected()));
  if (v.find("kind") == nullptr) return std::unexpected(c.error_at(detail::missing_field("kind"), v.end_offset()));
  const Value* kind = v.find("kind");
  if (!kind->is_string()) return std::unexpected(c.invalid_type(*kind, "a string"));
  static constexpr std::string_view names[] = {"aoa", "serial"};
  if (kind->as_string() != "aoa" && kind->as_string() != "serial") {
    return std::unexpected(c.error(detail::unknown_variant(kind->as_string(), names, 2), *kind));
  }
  Tagged tagged;
  if (auto st = read_into(v, c, tagged); !st) return st;
  // A port given with "aoa" is dropped: {"kind":"aoa","port":"COM3"} yields an empty port.
  if (tagged.kind == "aoa") {
    out = Choice{Choice::Kind::aoa, {}};
    return {};
  }
  // Only absence is refused; an empty string counts as a port here and is left to the opening of
  // the line.
  if (!tagged.port) return std::unexpected(c.error_at(detail::missing_field("port"), v.end_offset()));
  out = Choice{Choice::Kind::serial, std::move(*tagged.port)};
  return {};
}
