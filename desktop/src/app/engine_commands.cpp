/*
 * Turns calls from the page into commands for the engine behind engine_bridge(), which all but the
 * orientation handler use. A typical handler reads its named arguments, parses text into an engine
 * type where needed, and passes the command to send(), which replies with the bridge's result. A
 * handler that gets no arguments returns without replying, leaving that to read_args, and failed()
 * replies for a value that does not parse, so a call is answered once. Starting differs: it gives
 * the bridge a factory for the engine's clock, random numbers, report sink and event emitter.
 */
#include "app/engine_commands.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "command/command_args.hpp"
#include "command/command_error.hpp"
#include "device/hid_session.hpp"
#include "engine/bridge.hpp"
#include "engine/bridge_outputs.hpp"
#include "engine/fingers.hpp"
#include "engine/rt.hpp"
#include "command/shell_link.hpp"
#include "tovix/shell/shell.hpp"

namespace tovix_lib::engine_commands {

using namespace runtime_engine;
using namespace runtime_engine::bridge;

namespace {

// Events to one window of the shell; a missing window, a refused event or a cut link drops them.
class ShellEmitter final : public EventEmitter {
 public:
  explicit ShellEmitter(std::shared_ptr<ShellLink> link) : link_(std::move(link)) {}
  void emit_to(std::string_view label, std::string_view event, std::string payload_json) override {
    // The shell is touched only inside the link's callback, so no reference to it outlives the
    // call.
    link_->with([&](tovix::shell::Shell& shell) { (void)shell.emit_to(label, event, std::move(payload_json)); });
  }

 private:
  std::shared_ptr<ShellLink> link_;
};

// Reports go to the running HID session, whose slot is found once when the engine starts; with none running they
// are dropped, as a session would drop them.
class SessionReportSink final : public HidReportSink {
 public:
  explicit SessionReportSink(std::shared_ptr<HidSessionState> sessions) : sessions_(std::move(sessions)) {}
  void send_report(std::uint16_t hid_id, std::span<const std::uint8_t> report) override {
    // The pointer is null when the shell holds no HID session state; the engine still runs then,
    // without a place for its reports.
    if (sessions_) (void)hid_session::queue_report_now(*sessions_, hid_id, report);
  }

 private:
  std::shared_ptr<HidSessionState> sessions_;
};

IoFactory shell_io(tovix::shell::Shell& shell) {
  // The factory captures the link and the session state, not the shell reference, so it can run
  // after this function has returned. Both are looked up here, on the caller's thread.
  return [link = shell_link_of(shell), sessions = shell.states().get_shared<HidSessionState>()] {
    auto clock = tovix::shared_system_clock();
    // The clock is copied rather than moved: the braces are evaluated left to right, and the seed
    // still reads the clock after the first element has taken it.
    return engine::EngineIo{clock, std::make_unique<rt::EngineRng>(rt::seed_now(*clock)),
                            std::make_shared<SessionReportSink>(sessions), std::make_shared<ShellEmitter>(link)};
  };
}

// The reply tells whether the bridge took the command, not what the engine made of it.
void send(tovix::shell::Invocation& call, EngineCommand command) {
  answer(call.reply, engine_bridge().send_command(std::move(command)));
}

// True means that the call has been rejected and the handler must return at once. After false the
// result holds a value and may be dereferenced.
template <class T>
bool failed(tovix::shell::Invocation& call, const tovix::Result<T>& parsed) {
  if (parsed) return false;
  reject(call.reply, parsed.error());
  return true;
}

}  // namespace

void runtime_engine_start(tovix::shell::Invocation call) {
  answer(call.reply, engine_bridge().start(shell_io(*call.shell)));
}

void runtime_engine_stop(tovix::shell::Invocation call) {
  // stop() returns before the reply is sent, so the page can take the answer as the end of the
  // engine's events. It yields no result, hence the plain JSON null.
  engine_bridge().stop();
  call.reply.resolve("null");
}

void runtime_engine_load(tovix::shell::Invocation call) {
  auto args = read_args(call, Arg<tovix::json::Value>{"payload"});
  if (!args) return;
  // The payload is taken as raw JSON, and load_command decides whether it is a valid
  // configuration. Moving it out avoids copying a large tree.
  auto load = load_command(std::move(std::get<0>(*args)));
  if (failed(call, load)) return;
  send(call, std::move(*load));
}

void runtime_engine_key(tovix::shell::Invocation call) {
  auto args = read_args(call, Arg<std::string>{"keyName"}, Arg<std::string>{"source"}, Arg<bool>{"down"});
  if (!args) return;
  // Bound without const so that the key name can be moved into the command below.
  auto& [key_name, source_text, down] = *args;
  const auto source = parse_source(source_text);
  if (failed(call, source)) return;
  send(call, command::Key{std::move(key_name), *source, down});
}

void runtime_engine_wheel(tovix::shell::Invocation call) {
  auto args = read_args(call, Arg<double>{"deltaY"});
  if (!args) return;
  send(call, command::Wheel{std::get<0>(*args)});
}

void runtime_engine_cursor_pos(tovix::shell::Invocation call) {
  auto args = read_args(call, Arg<double>{"x"}, Arg<double>{"y"});
  if (!args) return;
  send(call, command::CursorPos{std::get<0>(*args), std::get<1>(*args)});
}

void runtime_engine_cursor_tap(tovix::shell::Invocation call) {
  auto args = read_args(call, Arg<std::string>{"kind"}, Arg<double>{"x"}, Arg<double>{"y"});
  if (!args) return;
  const auto& [kind, x, y] = *args;
  const auto phase = parse_tap_kind(kind);
  if (failed(call, phase)) return;
  send(call, command::CursorTap{*phase, x, y});
}

void runtime_engine_release(tovix::shell::Invocation call) {
  auto args = read_args(call, Arg<std::string>{"scope"});
  if (!args) return;
  // The parser yields the complete command, not just a scope value, so it is sent as it is.
  auto command = parse_release_scope(std::get<0>(*args));
  if (failed(call, command)) return;
  send(call, std::move(*command));
}

void runtime_engine_set_transform(tovix::shell::Invocation call) {
  auto args = read_args(call, Arg<std::optional<std::array<double, 6>>>{"matrix"});
  if (!args) return;
  // No matrix is passed on as an empty optional, so the engine can tell it from an identity
  // matrix.
  send(call, command::SetTransform{std::get<0>(*args)});
}

void runtime_engine_set_trails(tovix::shell::Invocation call) {
  auto args = read_args(call, Arg<bool>{"enabled"});
  if (!args) return;
  send(call, command::SetTrails{std::get<0>(*args)});
}

void runtime_engine_pen_shown(tovix::shell::Invocation call) {
  auto args = read_args(call, Arg<bool>{"shown"}, Arg<std::optional<std::uint32_t>>{"x"},
                        Arg<std::optional<std::uint32_t>>{"y"});
  if (!args) return;
  const auto& [shown, x, y] = *args;
  // Missing coordinates become 0: shown false with null x and y gives PenShown{false, 0, 0}.
  send(call, command::PenShown{shown, x.value_or(0), y.value_or(0)});
}

void runtime_engine_set_orientation(tovix::shell::Invocation call) {
  auto args = read_args(call, Arg<std::string>{"orientation"});
  if (!args) return;
  // Goes to set_orientation directly instead of through the bridge's commands, and its result is
  // the answer.
  answer(call.reply, set_orientation(std::get<0>(*args)));
}

}  // namespace tovix_lib::engine_commands
