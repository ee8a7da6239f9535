#pragma once
// The driver event journal: one JSON line per driver event in "driver-events.jsonl", appended under one lock so
// lines from concurrent commands never interleave, and read back newest first. A journal problem is only logged:
// the driver operation that caused the entry goes on.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tovix/base/clock.hpp"
#include "tovix/base/error.hpp"
#include "tovix/base/json_write.hpp"
#include "tovix/base/time_text.hpp"
#include "tovix/base/uuid.hpp"

namespace tovix_lib {

enum class DriverJournalEvent {
  DriverLookup,
  PackageVerify,
  DriverInstall,
  DriverRestore,
  AoaReenumerate,
  TempDriverCleanup
};

constexpr auto json_enum(DriverJournalEvent) {
  using enum DriverJournalEvent;
  return tovix::json::enumeration<DriverJournalEvent>("DriverJournalEvent",
                                                      {{DriverLookup, "driver_lookup"},
                                                       {PackageVerify, "package_verify"},
                                                       {DriverInstall, "driver_install"},
                                                       {DriverRestore, "driver_restore"},
                                                       {AoaReenumerate, "aoa_reenumerate"},
                                                       {TempDriverCleanup, "temp_driver_cleanup"}});
}

enum class JournalOutcome { Ok, Fail, Skipped };

constexpr auto json_enum(JournalOutcome) {
  using enum JournalOutcome;
  return tovix::json::enumeration<JournalOutcome>("JournalOutcome", {{Ok, "ok"}, {Fail, "fail"}, {Skipped, "skipped"}});
}

// One journal line. Written with its keys in this order; optional fields without a value are left out.
struct DriverJournalEntry {
  tovix::Uuid event_id;
  tovix::DateTime at;
  DriverJournalEvent event = DriverJournalEvent::DriverLookup;
  JournalOutcome outcome = JournalOutcome::Ok;
  std::optional<std::string> code;
  std::optional<std::string> trace_id;
  std::optional<std::string> package_source;
  std::optional<std::string> package_key;
  std::optional<std::string> hardware_id;
  std::optional<std::string> instance_id;

  // A fresh event id and the current UTC time on `clock`; no optional field set.
  static DriverJournalEntry fresh(DriverJournalEvent event, JournalOutcome outcome,
                                  const tovix::Clock& clock = tovix::system_clock());

  bool operator==(const DriverJournalEntry&) const = default;
};

struct DriverJournal {
  DriverJournal(std::filesystem::path dir, std::filesystem::path file) : dir(std::move(dir)), file(std::move(file)) {}

  // Built from the journal folder alone; nothing is created on disk until the first append.
  explicit DriverJournal(const std::filesystem::path& dir) : DriverJournal(dir, dir / "driver-events.jsonl") {}

  // Adds the entry as one line, creating the folder and file when missing. Failures are logged, never returned.
  void append(const DriverJournalEntry& entry);

  const std::filesystem::path dir;
  const std::filesystem::path file;
  std::mutex append_lock;
};

inline constexpr std::size_t kJournalReadMax = 500;

// The entry as one compact JSON object. Fails only for an `at` that the text cannot show.
tovix::Result<std::string> encode_entry(const DriverJournalEntry& entry);

// The entries of the journal file, newest first, at most `limit` (0 counts as 1, at most 500). A missing,
// unreadable or non-UTF-8 file gives none; lines that are not one valid entry are skipped.
std::vector<DriverJournalEntry> read_journal(const std::filesystem::path& path, std::size_t limit);

}  // namespace tovix_lib
