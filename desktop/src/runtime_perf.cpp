#include "runtime_perf.hpp"

#include <string>

#include "command_args.hpp"
#include "dispatch.hpp"

namespace tovix_lib::runtime_perf {

// Not built yet: each handler reads its arguments, then answers "not_implemented".
void runtime_perf_log(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<std::string>{"line"})) return;
  reject_not_implemented(call);
}

void aiming_debug_log(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<std::string>{"line"})) return;
  reject_not_implemented(call);
}

}  // namespace tovix_lib::runtime_perf
