#include "companion/cursor_link.hpp"

#include <cstdint>
#include <string>

#include "app/command_args.hpp"
#include "app/dispatch.hpp"

namespace tovix_lib::cursor_link {

// Not built yet: each handler reads its arguments, then answers "not_implemented".
void cursor_link_start(tovix::shell::Invocation call) { reject_not_implemented(call); }

void cursor_link_stop(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<std::string>{"token"})) return;
  reject_not_implemented(call);
}

void cursor_link_status(tovix::shell::Invocation call) { reject_not_implemented(call); }

void cursor_link_capabilities(tovix::shell::Invocation call) { reject_not_implemented(call); }

void cursor_link_trusted(tovix::shell::Invocation call) { reject_not_implemented(call); }

void cursor_link_unpair(tovix::shell::Invocation call) { reject_not_implemented(call); }

void cursor_link_send(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<std::uint16_t>{"x"}, Arg<std::uint16_t>{"y"}, Arg<bool>{"tapFlash"})) return;
  reject_not_implemented(call);
}

void cursor_link_hide(tovix::shell::Invocation call) { reject_not_implemented(call); }

void cursor_link_device(tovix::shell::Invocation call) { reject_not_implemented(call); }

void cursor_link_rotation(tovix::shell::Invocation call) { reject_not_implemented(call); }

void cursor_link_cal_begin(tovix::shell::Invocation call) { reject_not_implemented(call); }

void cursor_link_cal_probe(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<std::string>{"sampleId"}, Arg<std::uint32_t>{"repeat"}, Arg<double>{"bxPct"}, Arg<double>{"byPct"})) return;
  reject_not_implemented(call);
}

void cursor_link_cal_end(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<std::string>{"result"})) return;
  reject_not_implemented(call);
}

void cursor_link_cal_abort(tovix::shell::Invocation call) { reject_not_implemented(call); }

void cursor_link_cal_log(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<std::string>{"line"})) return;
  reject_not_implemented(call);
}

void cursor_link_cal_set_rotation(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<std::string>{"target"})) return;
  reject_not_implemented(call);
}

void cursor_link_cal_pen_probe(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<std::string>{"sampleId"}, Arg<std::uint32_t>{"repeat"}, Arg<double>{"bxPct"}, Arg<double>{"byPct"})) return;
  reject_not_implemented(call);
}

}  // namespace tovix_lib::cursor_link
