#pragma once
// Finding, downloading, verifying and starting application updates.

#include "tovix/shell/invocation.hpp"

namespace tovix_lib::app_update {

// Command handlers.
void app_update_check(tovix::shell::Invocation call);
void app_update_download(tovix::shell::Invocation call);

}  // namespace tovix_lib::app_update
