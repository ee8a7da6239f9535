#include "diagnostics.hpp"

#include <nlohmann/json.hpp>

#include "command_args.hpp"
#include "dispatch.hpp"

namespace tovix_lib::diagnostics {

// Not built yet: each handler reads its arguments, then answers "not_implemented".
void diagnostics_journal(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

void diagnostics_export(tovix::shell::Invocation call) { reject_not_implemented(call); }

}  // namespace tovix_lib::diagnostics
