#include "companion/calibration_store.hpp"

#include <cstdint>

#include <string>

#include <nlohmann/json.hpp>

#include "app/command_args.hpp"
#include "app/dispatch.hpp"

namespace tovix_lib::calibration_store {

// Not built yet: each handler reads its arguments, then answers "not_implemented".
void calibration_get(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<std::string>{"deviceKey"})) return;
  reject_not_implemented(call);
}

void calibration_save(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<std::string>{"deviceKey"}, Arg<nlohmann::json>{"payload"})) return;
  reject_not_implemented(call);
}

void calibration_list(tovix::shell::Invocation call) { reject_not_implemented(call); }

void calibration_delete(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<std::string>{"deviceKey"})) return;
  reject_not_implemented(call);
}

void profile_calibration_get(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<std::string>{"profileId"})) return;
  reject_not_implemented(call);
}

void profile_calibration_select(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<std::string>{"profileId"}, Arg<std::string>{"deviceKey"})) return;
  reject_not_implemented(call);
}

void profile_calibration_set_manual_rotation(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<std::string>{"profileId"}, Arg<std::int64_t>{"rotation"})) return;
  reject_not_implemented(call);
}

}  // namespace tovix_lib::calibration_store
