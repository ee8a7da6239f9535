#pragma once
// The diagnostics commands of the page: the driver journal read back, and the diagnostics export.

#include "tovix/shell/invocation.hpp"

namespace tovix_lib::diagnostics {

// Command handlers.
void diagnostics_journal(tovix::shell::Invocation call);
void diagnostics_export(tovix::shell::Invocation call);

}  // namespace tovix_lib::diagnostics
