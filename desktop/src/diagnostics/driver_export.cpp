/*
 * Builds the diagnostics export in memory, then writes it to disk. Entries from read_journal are
 * encoded as journal lines, parsed back into JSON objects and placed in one document with the
 * app's version, platform and a privacy note. The folder is created and the text is complete
 * before the output file is opened, so a failure in those steps leaves an earlier export of the
 * same name untouched.
 */
#include "diagnostics/driver_export.hpp"

#include <chrono>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "command/app_info.hpp"
#include "tovix/base/time_text.hpp"

namespace tovix_lib::diagnostics {
namespace {

constexpr std::string_view kPrivacyNote =
    "Driver lookup / verify / install / restore / AOA re-enumeration and cleanup events only. Contains no auth "
    "tokens, signing keys, screenshots, base maps or personal data.";

// The journal line's values, as a key-sorted object for the export.
tovix::Result<nlohmann::json> event_object(const DriverJournalEntry& entry) {
  // Going through encode_entry keeps the export's fields the same as the journal line's, with no
  // second list of them to maintain.
  auto line = encode_entry(entry);
  if (!line) return std::unexpected(line.error());
  return nlohmann::json::parse(*line);
}

}  // namespace

tovix::Result<ExportWritten> write_export(const DriverJournal& journal, tovix::Clock::wall_time now) {
  nlohmann::json events = nlohmann::json::array();
  for (const DriverJournalEntry& entry : read_journal(journal.file, kJournalReadMax)) {
    auto event = event_object(entry);
    if (!event) return std::unexpected(tovix::Error{"encode_failed", "encode export: " + event.error().message});
    events.push_back(std::move(*event));
  }
  // Counted before the move below, which leaves events null and its size 0.
  const std::size_t count = events.size();
  const nlohmann::json document = {
      {"appVersion", app_info::kCoreVersion},    {"arch", app_info::kArch},         {"events", std::move(events)},
      {"generatedAt", tovix::rfc3339_utc(now)},  {"platform", app_info::kPlatform}, {"privacyNote", kPrivacyNote},
      {"schema", "tovix-driver-diagnostics-v1"},
  };

  std::error_code ec;
  std::filesystem::create_directories(journal.dir, ec);
  if (ec) return std::unexpected(tovix::Error{"io_failed", "create diagnostics dir: " + ec.message()});

  // Fractions are dropped, so a time of 1700000000.9 s names export-1700000000.json, and a second
  // export within that second replaces the first.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  const auto path = journal.dir / fmt::format("export-{}.json", seconds);
  std::string text;
  try {
    // dump throws on a string that is not valid UTF-8; the catch turns that into an ordinary error
    // result.
    text = document.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(tovix::Error{"encode_failed", std::string("encode export: ") + e.what()});
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The flush is part of the test because a short text may sit in the stream's buffer until then,
  // and a full disk would go unnoticed.
  if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush()) {
    return std::unexpected(
        tovix::Error{"io_failed", "write export: " + std::error_code(errno, std::generic_category()).message()});
  }
  return ExportWritten{path.string(), count};
}

}  // namespace tovix_lib::diagnostics
