#pragma once
// Time as text. Records written by Tovix carry one of two shapes: the plain RFC 3339 UTC text
// ("2026-05-17T08:30:12.123456700Z") and the extended ISO 8601 text with a signed six-digit year
// ("+002026-05-17T08:30:12.123456700Z") that the journal, recovery points and validation events use.
// Reading accepts any ISO 8601 date-time with an offset, so older or hand-edited files still load.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tovix/base/error.hpp"

namespace tovix {

// An instant together with the UTC offset it is shown in. The range is far wider than system_clock's
// (six-digit years), so any readable text can be held and written back unchanged.
struct DateTime {
  std::chrono::sys_seconds utc_seconds{};  // whole seconds of the instant, UTC
  std::uint32_t nanos = 0;                 // fraction of the second, 0 to 999'999'999
  std::chrono::seconds offset{0};          // local time = UTC + offset

  static DateTime from_system(std::chrono::system_clock::time_point t);
  // Empty when the instant lies outside what system_clock can hold.
  std::optional<std::chrono::system_clock::time_point> to_system() const;

  bool operator==(const DateTime&) const = default;
};

enum class Fraction {
  nanos,    // always nine digits
  micros,   // always six digits (truncated)
  trimmed,  // up to nine digits, trailing zeros dropped, no point when zero
};

// "2026-05-17T08:30:12.123456700Z". Empty when the year falls outside 0 to 9999.
std::string rfc3339_utc(std::chrono::system_clock::time_point t, Fraction fraction = Fraction::nanos);

// "+002026-05-17T08:30:12.123456700Z".
std::string iso8601_extended(std::chrono::system_clock::time_point t);
// The same shape in the value's own offset ("Z" when zero, else "+05:30"). Fails for a year beyond six
// digits or an offset with a seconds part, neither of which the text can show.
Result<std::string> iso8601_extended(const DateTime& t);

// Any ISO 8601 date-time with a UTC offset: calendar, ordinal or week date, extended or basic layout, a
// four-digit year or a sign and six digits, an optional fraction (point or comma) on the last time
// component, "Z" or a numeric offset. Code "invalid_time" on failure.
Result<DateTime> parse_iso8601(std::string_view text);

// "2026-05-17": the UTC calendar day, as daily log file names use it.
std::string utc_date_text(std::chrono::system_clock::time_point t);

// "20260517-083012": a UTC stamp for file names.
std::string utc_compact_stamp(std::chrono::system_clock::time_point t);

}  // namespace tovix
