#pragma once
// Uploads of log, calibration and USB diagnosis bundles, and the USB diagnosis report.

#include "tovix/shell/invocation.hpp"

namespace tovix_lib::feedback {

// Command handlers.
void feedback_diagnose_usb(tovix::shell::Invocation call);
void feedback_upload_logs(tovix::shell::Invocation call);
void feedback_upload_calibration(tovix::shell::Invocation call);
void feedback_upload_usb_diagnose(tovix::shell::Invocation call);

}  // namespace tovix_lib::feedback
