#pragma once
// The HID session: at most one at a time, started by `hid_session_start` over a phone in accessory mode or a bridge
// board on a serial line. Reports come from the send commands, from the engine's touch sink (send_report) and from
// the loopback stream, and all go through one queue to the worker thread "hid-session", the transport's only user.
// The session ends by `hid_session_stop`, by the lifecycle stop, or in effect by the worker's first failed send.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "device/hid_session_worker.hpp"
#include "device/hid_stream.hpp"
#include "tovix/base/error.hpp"
#include "tovix/base/json_read.hpp"
#include "tovix/base/thread_starter.hpp"
#include "tovix/pal/hid_descriptors.hpp"
#include "tovix/pal/hid_json.hpp"
#include "tovix/pal/usb_env.hpp"
#include "tovix/shell/invocation.hpp"
#include "tovix/shell/shell.hpp"

namespace tovix_lib {

// A running (or failed) session: its queue, its stream endpoint and its two threads.
class HidSession {
 public:
  HidSession() = default;
  HidSession(const HidSession&) = delete;
  HidSession& operator=(const HidSession&) = delete;
  // Ends the threads if the stop procedure has not (a state torn down with a session still in it).
  ~HidSession();

  // The stop procedure, with the session already out of its slot: threads ended in order, then `running` false.
  // With no session it only reports and clears the flag.
  static void stop(std::unique_ptr<HidSession> session, std::atomic<bool>& running);

  std::optional<hid_session::HidWorkerSender> worker_tx;
  std::string stream_url;
  std::string stream_token;
  std::shared_ptr<hid_session::StreamStop> stream_stop;
  std::thread stream_thread;
  std::thread worker_thread;
  std::shared_ptr<hid_session::HidQueueStats> stats;
  std::shared_ptr<const tovix::Clock> clock;
  std::shared_ptr<std::atomic<bool>> stream_panicked;
  std::shared_ptr<std::atomic<bool>> worker_panicked;
  hid_session::RegisteredIds registered = hid_session::kEveryHidId;  // start() narrows it for an accessory

 private:
  void end_threads();
};

// What a report needs to reach a session's worker.
struct HidReportRoute {
  hid_session::HidWorkerSender queue;
  std::shared_ptr<hid_session::HidQueueStats> stats;
  std::shared_ptr<const tovix::Clock> clock;
  hid_session::RegisteredIds registered = hid_session::kEveryHidId;
};

// The slot of the one session; empty at start. `session_lock` guards the slot; a start also waits on `stop_lock`,
// which the stop procedure holds, so a start never overlaps an earlier session's stop. `route` is the session's
// way in for the engine, set once the session is in the slot and cleared as it is taken out; `route_lock` is held
// only to read or swap it, never across a start or a stop.
struct HidSessionState {
  std::mutex session_lock;
  std::unique_ptr<HidSession> session;
  std::mutex stop_lock;
  std::mutex route_lock;
  std::shared_ptr<const HidReportRoute> route;
};

}  // namespace tovix_lib

namespace tovix_lib::hid_session {

struct TransportChoice {
  enum class Kind { aoa, serial };
  Kind kind = Kind::aoa;
  std::string port;  // serial only
  bool operator==(const TransportChoice&) const = default;
};

struct HidSessionStartArgs {
  std::string device_selector;
  std::vector<tovix::pal::HidDeviceKind> devices;
  TransportChoice transport;
  bool runtime_perf_logging = false;
  static auto json_record();
};

struct HidStreamEndpoint {
  std::string url;
  std::string token;
};
std::string endpoint_json(const HidStreamEndpoint& endpoint);  // {"stream":{"url","token"}}

// What a start uses besides its arguments; the program's are the shell's events and perf log, the steady clock,
// the system's USB and tovix::spawn_named.
struct StartDeps {
  std::shared_ptr<HidSessionHost> host;
  std::shared_ptr<const tovix::Clock> clock = tovix::shared_system_clock();
  tovix::pal::UsbEnv* usb = nullptr;  // null: the system's
  tovix::ThreadStarter spawn;         // empty: tovix::spawn_named
  StreamTimings stream_timings{};
};

// Starts a session under the slot's lock. Errors in this order: "session_already_running", "no_devices_requested",
// "device_not_found", "hid_open_failed_…", "hid_register_failed", "serial_open_failed", "hid_worker_spawn_failed",
// then with the system's text "hid_stream_bind_failed", "hid_stream_config_failed", "hid_stream_addr_failed",
// "hid_stream_spawn_failed". After an error no session exists, `running` is unchanged, and an opened transport
// has been closed (its HID devices unregistered).
tovix::Result<HidStreamEndpoint> start(HidSessionState& state, const std::shared_ptr<std::atomic<bool>>& running,
                                       const HidSessionStartArgs& args, const StartDeps& deps);

// Takes the session out and runs the stop procedure; with no session the procedure still runs.
void stop(HidSessionState& state, std::atomic<bool>& running);

// Queues one report with the touch phase "other"; "session_not_running" with no session or an ended worker,
// "hid_device_not_registered" for an id an accessory session did not register on the phone (nothing is sent; the
// session goes on).
tovix::Result<void> queue_report(HidSessionState& state, std::uint16_t hid_id, std::span<const std::uint8_t> report);

// queue_report for the engine's touch sink, which must never wait for a start or a stop in progress: it goes to the
// session in the slot when there is one, and is refused with "session_not_running" at once otherwise.
tovix::Result<void> queue_report_now(HidSessionState& state, std::uint16_t hid_id,
                                     std::span<const std::uint8_t> report);

// queue_report_now on the slot the shell manages (the engine binds its touch sink to the slot once instead).
tovix::Result<void> send_report(tovix::shell::Shell& shell, std::uint16_t hid_id, std::span<const std::uint8_t> report);

// Events to every window of the shell and the shell's runtime performance log.
std::shared_ptr<HidSessionHost> shell_host(tovix::shell::Shell& shell);

// Stops the running session, if any, for the exit path, the window hook, the update and the flasher. Quiet when
// the state is not managed or the slot is empty.
void stop_from_lifecycle(tovix::shell::Shell& shell);

// Command handlers.
void hid_session_start(tovix::shell::Invocation call);
void hid_session_stop(tovix::shell::Invocation call);
void hid_send_key(tovix::shell::Invocation call);
void hid_send_mouse(tovix::shell::Invocation call);
void hid_send_touch(tovix::shell::Invocation call);
void hid_send_pen(tovix::shell::Invocation call);

}  // namespace tovix_lib::hid_session

template <>
struct tovix::json::ReadTraits<tovix_lib::hid_session::TransportChoice> {
  static std::string expected() { return "internally tagged enum TransportChoice"; }
  static Status read(const Value& v, const ReadContext& c, tovix_lib::hid_session::TransportChoice& out);
};

inline auto tovix_lib::hid_session::HidSessionStartArgs::json_record() {
  using A = HidSessionStartArgs;
  return tovix::json::record("HidSessionStartArgs", tovix::json::field("deviceSelector", &A::device_selector),
                             tovix::json::field("devices", &A::devices),
                             tovix::json::field("transport", &A::transport).or_default(),
                             tovix::json::field("runtimePerfLogging", &A::runtime_perf_logging).or_default(false));
}
