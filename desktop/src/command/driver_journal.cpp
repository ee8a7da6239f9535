/*
 * Writes driver events to the journal file and reads them back. An entry becomes one line of JSON
 * through the record table below, which serves both directions. append() encodes first, then takes
 * the lock, makes the folder and adds the line, and it turns a failure into a logged warning.
 * read_journal takes no lock: it loads the whole file, parses it line by line and returns the
 * newest entries first.
 */
#include "command/driver_journal.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <system_error>

#include "tovix/base/append_file.hpp"
#include "tovix/base/ascii.hpp"
#include "tovix/base/json_read.hpp"
#include "tovix/base/json_write.hpp"
#include "tovix/base/log.hpp"

namespace tovix_lib {
namespace {

// Keeps two failures apart, a value that is no string and a string that is no UUID; `out` is
// written only on success.
tovix::json::Status read_uuid(const tovix::json::Value& v, const tovix::json::ReadContext& c, tovix::Uuid& out) {
  if (!v.is_string()) return std::unexpected(c.invalid_type(v, "a UUID"));
  auto id = tovix::Uuid::parse(v.as_string());
  if (!id) return std::unexpected(c.invalid_value(v, "a UUID"));
  out = *id;
  return {};
}

tovix::json::Status read_date_time(const tovix::json::Value& v, const tovix::json::ReadContext& c,
                                   tovix::DateTime& out) {
  if (!v.is_string()) return std::unexpected(c.invalid_type(v, "an ISO 8601 date-time"));
  auto at = tovix::parse_iso8601(v.as_string());
  if (!at) return std::unexpected(c.invalid_value(v, "an ISO 8601 date-time"));
  out = *at;
  return {};
}

}  // namespace
}  // namespace tovix_lib

// How a journal line reads: keys outside the table are ignored, optional keys may be missing or null. A line is
// written with the optional keys that are set, and an `at` that encode_entry has checked the text can show.
template <>
struct tovix::json::RecordOf<tovix_lib::DriverJournalEntry> {
  // This specialization has to stand before encode_entry and read_journal, whose JSON calls
  // instantiate it.
  static auto get() {
    using E = tovix_lib::DriverJournalEntry;
    return record(
        "DriverJournalEntry",
        field("event_id", &E::event_id).read_with(tovix_lib::read_uuid).write_with([](Writer& w, const Uuid& id) {
          w.string(id.hyphenated());
        }),
        field("at", &E::at).read_with(tovix_lib::read_date_time).write_with([](Writer& w, const DateTime& at) {
          w.string(iso8601_extended(at).value_or(""));
        }),
        field("event", &E::event), field("outcome", &E::outcome), field("code", &E::code).omit_if_none(),
        field("trace_id", &E::trace_id).omit_if_none(), field("package_source", &E::package_source).omit_if_none(),
        field("package_key", &E::package_key).omit_if_none(), field("hardware_id", &E::hardware_id).omit_if_none(),
        field("instance_id", &E::instance_id).omit_if_none());
  }
};

namespace tovix_lib {
namespace {

constexpr const char* kDriverJournalLogTarget = "tovix_lib::diagnostics";

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Writes the whole line with one call on a file opened for appending, so the line lands in one piece.
tovix::Result<void> append_line(const std::filesystem::path& path, const std::string& line) {
  std::FILE* file = tovix::open_for_append(path);
  if (file == nullptr) return tovix::fail("open", errno_text(errno));
  const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
  // Saved before fclose, which may overwrite errno.
  const int write_error = errno;
  // Closed after a failed write too, so the handle is not leaked. Buffered bytes may reach the
  // disk only here, so a full disk can first show as a failed close.
  const bool closed = std::fclose(file) == 0;
  if (!written) return tovix::fail("write", errno_text(write_error));
  if (!closed) return tovix::fail("write", errno_text(errno));
  return {};
}

// The file's lines without their "\n" or "\r\n"; a last line without an ending counts.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The "\r" goes only when a "\n" followed it: "a\r\nb\r" gives "a" and "b\r".
    if (line.ends_with('\r') && end != std::string_view::npos) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool blank(std::string_view line) { return tovix::ascii::is_blank(line); }

}  // namespace

DriverJournalEntry DriverJournalEntry::fresh(DriverJournalEvent event, JournalOutcome outcome,
                                             const tovix::Clock& clock) {
  DriverJournalEntry entry;
  // Without random bytes the nil id marks the entry as such instead of pretending to be random.
  entry.event_id = tovix::Uuid::random_v4().value_or(tovix::Uuid{});
  entry.at = tovix::DateTime::from_system(clock.wall_now());
  entry.event = event;
  entry.outcome = outcome;
  return entry;
}

void DriverJournal::append(const DriverJournalEntry& entry) {
  auto line = encode_entry(entry);
  if (!line) {
    tovix::log::emit(kDriverJournalLogTarget, tovix::log::Level::warn, "journal encode failed: " + line.error().message,
                     {});
    return;
  }
  line->push_back('\n');
  // Taken after encoding, so other threads wait only for the file work. The lock belongs to this
  // object, so writers have to share one DriverJournal for their lines to stay apart.
  std::lock_guard lock(append_lock);
  // A bare file name has no parent folder to create. An existing folder is no error, and the
  // error_code overload reports failures without throwing.
  if (file.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) {
      tovix::log::emit(kDriverJournalLogTarget, tovix::log::Level::warn,
                       "journal dir create failed: " + error.message(), {});
      return;
    }
  }
  // The error code of append_line, "open" or "write", only picks the wording of the warning; the
  // caller is not told.
  if (auto written = append_line(file, *line); !written) {
    if (written.error().code == "open")
      tovix::log::emit(kDriverJournalLogTarget, tovix::log::Level::warn,
                       "journal open failed: " + written.error().message, {});
    else
      tovix::log::emit(kDriverJournalLogTarget, tovix::log::Level::warn,
                       "journal append failed: " + written.error().message, {});
  }
}

// The time is checked up front because the field's writer cannot report a failure and would put an
// empty text in its place.
tovix::Result<std::string> encode_entry(const DriverJournalEntry& entry) {
  if (auto at = tovix::iso8601_extended(entry.at); !at) return std::unexpected(at.error());
  return tovix::json::to_text(entry);
}

std::vector<DriverJournalEntry> read_journal(const std::filesystem::path& path, std::size_t limit) {
  // Binary mode keeps the bytes as they are on disk; split_lines deals with "\r\n" itself.
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The check covers the whole text, so a single invalid byte gives an empty result, unlike a
  // malformed line, which costs only itself.
  if (in.bad() || !tovix::json::is_utf8(text)) return {};

  std::vector<DriverJournalEntry> entries;
  for (std::string_view line : split_lines(text)) {
    if (blank(line)) continue;
    if (auto entry = tovix::json::from_text<DriverJournalEntry>(line)) entries.push_back(std::move(*entry));
  }
  // Lines are appended, so the last is the newest. Reversing before the cut makes resize drop the
  // oldest entries.
  std::reverse(entries.begin(), entries.end());
  // A limit of 0 becomes 1, 20 stays 20 and 9999 becomes 500.
  const std::size_t kept = std::clamp<std::size_t>(limit, 1, kJournalReadMax);
  if (entries.size() > kept) entries.resize(kept);
  return entries;
}

}  // namespace tovix_lib
