/*
 * Handlers that read their arguments first, go no further when that fails, and otherwise answer
 * through the call's reply. The device snapshot and the orientation change do their work through
 * other subsystems' services, while the other four end in reject_not_implemented.
 */
#include "dispatcher_commands.hpp"

#include <cstdint>
#include <string>

#include "app_state.hpp"
#include "ch340.hpp"
#include "command_args.hpp"
#include "device_snapshot.hpp"
#include "dispatch.hpp"
#include "runtime_engine/bridge.hpp"

namespace tovix_lib::dispatcher_commands {

void device_snapshot(tovix::shell::Invocation call) {
  auto args = read_args(call, State<AppState>{"state"});
  if (!args) return;
  const AppState& app = *std::get<0>(*args);
  // The flag's pointer can be null, which counts as no session running, so it is tested before
  // load() reads through it.
  const bool running = app.hid_session_running && app.hid_session_running->load();
  // The managed USB handle, as every USB command uses it (tests put a scripted bus there).
  call.reply.resolve(device::write_snapshot(
      device::build_snapshot(running, app.usb_handle->usb(), [] { return ch340::detect(); })));
}

// Not built yet: each handler reads its arguments, then answers "not_implemented".
void cursor_link_cal_set_rotation(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<std::string>{"target"})) return;
  reject_not_implemented(call);
}

void cursor_link_cal_pen_probe(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<std::string>{"sampleId"}, Arg<std::uint32_t>{"repeat"}, Arg<double>{"bxPct"}, Arg<double>{"byPct"})) return;
  reject_not_implemented(call);
}

void runtime_engine_set_orientation(tovix::shell::Invocation call) {
  auto args = read_args(call, Arg<std::string>{"orientation"});
  if (!args) return;
  // The orientation goes to the bridge as it came. Success carries no value, so the page gets the
  // JSON text null; a failure reaches it as the bridge's own error text.
  if (auto sent = runtime_engine::bridge::set_orientation(std::get<0>(*args)); sent)
    call.reply.resolve("null");
  else
    call.reply.reject_text(sent.error());
}

void profile_calibration_select(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<std::string>{"profileId"}, Arg<std::string>{"deviceKey"})) return;
  reject_not_implemented(call);
}

void profile_calibration_set_manual_rotation(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<std::string>{"profileId"}, Arg<std::int64_t>{"rotation"})) return;
  reject_not_implemented(call);
}

}  // namespace tovix_lib::dispatcher_commands
