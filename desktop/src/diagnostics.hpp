#pragma once
// The driver event journal: one JSON line per driver event in "driver-events.jsonl", appended under one lock so
// lines from concurrent commands never interleave.

#include <filesystem>
#include <mutex>
#include <utility>

#include "tovix/shell/invocation.hpp"

namespace tovix_lib {

struct DriverJournal {
  DriverJournal(std::filesystem::path dir, std::filesystem::path file) : dir(std::move(dir)), file(std::move(file)) {}

  // Built from the journal folder alone; nothing is created on disk until the first append.
  explicit DriverJournal(const std::filesystem::path& dir) : DriverJournal(dir, dir / "driver-events.jsonl") {}

  const std::filesystem::path dir;
  const std::filesystem::path file;
  std::mutex append_lock;
};

}  // namespace tovix_lib

namespace tovix_lib::diagnostics {

// Command handlers.
void diagnostics_journal(tovix::shell::Invocation call);
void diagnostics_export(tovix::shell::Invocation call);

}  // namespace tovix_lib::diagnostics
