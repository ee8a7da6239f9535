#include "diagnostics/feedback.hpp"

#include <nlohmann/json.hpp>

#include "app/command_args.hpp"
#include "app/dispatch.hpp"

namespace tovix_lib::feedback {

// Not built yet: each handler reads its arguments, then answers "not_implemented".
void feedback_diagnose_usb(tovix::shell::Invocation call) { reject_not_implemented(call); }

void feedback_upload_logs(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

void feedback_upload_calibration(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

void feedback_upload_usb_diagnose(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

}  // namespace tovix_lib::feedback
