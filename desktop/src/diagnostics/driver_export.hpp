#pragma once
// The driver diagnostics export: the newest journal entries in one self-describing JSON file beside the journal,
// for the user to hand to support.

#include <cstddef>
#include <string>

#include "command/driver_journal.hpp"
#include "tovix/base/clock.hpp"
#include "tovix/base/error.hpp"

namespace tovix_lib::diagnostics {

struct ExportWritten {
  std::string path;
  std::size_t count = 0;
};

// Writes "export-<unix seconds>.json" into the journal's folder (replacing a file of that name) from the newest 500
// entries. A missing journal gives an export without events. The error message is the command's rejection text.
tovix::Result<ExportWritten> write_export(const DriverJournal& journal, tovix::Clock::wall_time now);

}  // namespace tovix_lib::diagnostics
