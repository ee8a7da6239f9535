/*
 * Answers the device commands with a rejection; the handlers that take arguments call read_args
 * first and stop there if it returns false, so reject_not_implemented is reached only with
 * arguments that could be read.
 */
#include "device.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "command_args.hpp"
#include "dispatch.hpp"

namespace tovix_lib::device {

// Not built yet: each handler reads its arguments, then answers "not_implemented".
void enumerate_devices(tovix::shell::Invocation call) { reject_not_implemented(call); }

void activate_aoa(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

void test_hid_keyboard(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

void check_aoa_support(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

void hid_serial_ports(tovix::shell::Invocation call) { reject_not_implemented(call); }

// Takes the port as a string, where the handlers above that have arguments accept a JSON value.
void esp32_probe(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<std::string>{"port"})) return;
  reject_not_implemented(call);
}

}  // namespace tovix_lib::device
