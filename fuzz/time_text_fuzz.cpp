// The time texts: any text read as a date-time is written back in the extended form and reads as the same
// instant and offset; any instant written in each of our forms reads back as that instant (the micro-second form
// truncated).

#include <chrono>
#include <cstdint>
#include <cstring>

#include "fuzz_check.hpp"
#include "tovix/base/time_text.hpp"

namespace {

using namespace std::chrono;
using tovix::fuzz::check;

void check_read_text(std::string_view text) {
  const auto read = tovix::parse_iso8601(text);
  if (!read) {
    check(read.error().code == "invalid_time", "a refusal is invalid_time");
    return;
  }
  check(read->nanos < 1'000'000'000, "the fraction is below a second");
  if (const auto extended = tovix::iso8601_extended(*read)) {
    const auto again = tovix::parse_iso8601(*extended);
    check(again.has_value() && *again == *read, "the extended form reads back as the same instant and offset");
  }
  if (const auto system = read->to_system()) {
    const auto utc = tovix::DateTime::from_system(*system);
    check(utc.utc_seconds == read->utc_seconds && utc.nanos == read->nanos, "system time keeps the instant");
  }
}

template <class Duration>
void check_reads_as(const std::string& text, sys_time<Duration> expected) {
  if (text.empty()) return;  // a year outside the form's range
  const auto read = tovix::parse_iso8601(text);
  check(read.has_value(), "a written time reads");
  const auto system = read->to_system();
  check(system.has_value() && *system == expected, "a written time reads as its instant");
  check(read->offset == seconds{0}, "a written time is in UTC");
}

void check_written_instant(std::int64_t count) {
  const system_clock::time_point t{system_clock::duration{count}};
  check_reads_as(tovix::iso8601_extended(t), t);
  check_reads_as(tovix::rfc3339_utc(t, tovix::Fraction::nanos), t);
  check_reads_as(tovix::rfc3339_utc(t, tovix::Fraction::trimmed), t);
  // In the first micro-second of system time, the truncated instant lies before it.
  if (t >= system_clock::time_point::min() + microseconds{1})
    check_reads_as(tovix::rfc3339_utc(t, tovix::Fraction::micros), floor<microseconds>(t));
  const std::string plain = tovix::rfc3339_utc(t, tovix::Fraction::nanos);
  if (plain.empty()) return;
  const std::string stamp = tovix::utc_compact_stamp(t);
  check(plain.starts_with(tovix::utc_date_text(t) + "T"), "the day's text is the time's date");
  check(stamp.size() == 15 && stamp.substr(0, 4) == plain.substr(0, 4) && stamp.substr(9, 2) == plain.substr(11, 2),
        "the file-name stamp is the time's date and time");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_read_text(tovix::fuzz::text_of(data, size));
  if (size >= sizeof(std::int64_t)) {
    std::int64_t count = 0;
    std::memcpy(&count, data, sizeof count);
    check_written_instant(count);
  }
  return 0;
}
