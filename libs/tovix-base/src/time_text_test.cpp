/*
 * Checks the writing and reading of date-time text against fixed strings and by round trips. The
 * strings pin down the exact output, while the round trips show that an instant survives both
 * written forms, up to the ends of system_clock's range. Tables of accepted and refused texts
 * cover the date, time and offset forms. Most cases share one instant, may17, built by at.
 */
#include "tovix/base/time_text.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tovix {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Adds up in nanoseconds and then casts to the clock's own tick, because a coarser clock would not
// convert implicitly.
system_clock::time_point at(year_month_day day, nanoseconds since_midnight) {
  return time_point_cast<system_clock::duration>(sys_days{day} + since_midnight);
}

// The fraction has seven significant digits, so the full, micros and trimmed forms all come out
// different.
const system_clock::time_point may17 = at(2026y / 5 / 17, 8h + 30min + 12s + 123456700ns);

TEST(TimeText, Rfc3339InTheThreeFractionShapes) {
  EXPECT_EQ(rfc3339_utc(may17), "2026-05-17T08:30:12.123456700Z");
  EXPECT_EQ(rfc3339_utc(may17, Fraction::micros), "2026-05-17T08:30:12.123456Z");
  EXPECT_EQ(rfc3339_utc(may17, Fraction::trimmed), "2026-05-17T08:30:12.1234567Z");
  const auto whole = at(2026y / 12 / 14, 13h + 40min + 5s);
  EXPECT_EQ(rfc3339_utc(whole, Fraction::trimmed), "2026-12-14T13:40:05Z");
  EXPECT_EQ(rfc3339_utc(whole + 500ms), "2026-12-14T13:40:05.500000000Z");
  // The count is negative here, so seconds have to be rounded down; cutting toward zero would show
  // a second of 1970.
  EXPECT_EQ(rfc3339_utc(at(1969y / 12 / 31, 23h + 59min + 59s + 1ns)), "1969-12-31T23:59:59.000000001Z");
}

TEST(TimeText, ExtendedFormHasSignAndSixDigitYear) {
  EXPECT_EQ(iso8601_extended(may17), "+002026-05-17T08:30:12.123456700Z");
  EXPECT_EQ(iso8601_extended(system_clock::time_point{}), "+001970-01-01T00:00:00.000000000Z");
}

TEST(TimeText, BothWrittenFormsReadBackToTheSameInstant) {
  // Besides the epoch, these take in the leap day of a year divisible by 400, and the day after
  // February in 1700, which had no 29th and lies before 1970.
  for (const auto t : {may17, system_clock::time_point{}, at(2000y / 2 / 29, 23h + 59min + 59s + 999999999ns),
                       at(1700y / 3 / 1, 1ns)}) {
    for (const std::string& text : {rfc3339_utc(t), iso8601_extended(t)}) {
      const auto parsed = parse_iso8601(text);
      ASSERT_TRUE(parsed) << text;
      // An empty optional compares unequal to a time, so an instant out of range fails here as
      // well.
      EXPECT_EQ(parsed->to_system(), t) << text;
      EXPECT_EQ(parsed->offset, 0s);
    }
  }
}

TEST(TimeText, TheFirstAndLastSecondsOfSystemTimeReadBack) {
  const auto last = system_clock::time_point::max();
  const auto first = system_clock::time_point::min();
  // The neighbours one second inside the range are there because the rounding to whole seconds
  // differs at the very ends.
  for (const auto t : {last, last - 1s, first, first + 1s}) {
    const auto parsed = parse_iso8601(iso8601_extended(t));
    ASSERT_TRUE(parsed) << iso8601_extended(t);
    EXPECT_EQ(parsed->to_system(), t) << iso8601_extended(t);
  }
  // One nanosecond past either end is outside.
  DateTime past = DateTime::from_system(last);
  // The clock's last tick is already in use, so the sum in to_system must exceed the limit and not
  // wrap.
  past.nanos += 1;
  EXPECT_FALSE(past.to_system());
  DateTime before = DateTime::from_system(first);
  before.utc_seconds -= 1s;
  EXPECT_FALSE(before.to_system());
}

TEST(TimeText, ReadsTheIsoForms) {
  struct Case {
    const char* text;
    const char* extended;  // how it is written back
  };
  const std::vector<Case> cases = {
      {"2026-05-17T08:30:12Z", "+002026-05-17T08:30:12.000000000Z"},
      {"20260517T083012Z", "+002026-05-17T08:30:12.000000000Z"},
      {"2026-05-17T08:30:12.5Z", "+002026-05-17T08:30:12.500000000Z"},
      {"2026-05-17T08:30:12,25Z", "+002026-05-17T08:30:12.250000000Z"},
      {"2026-05-17T08:30:12.1234567891Z", "+002026-05-17T08:30:12.123456789Z"},
      {"2026-05-17t08:30:12z", "+002026-05-17T08:30:12.000000000Z"},
      {"2026-137T08:30Z", "+002026-05-17T08:30:00.000000000Z"},
      {"2026137T0830Z", "+002026-05-17T08:30:00.000000000Z"},
      {"2026-W20-7T08Z", "+002026-05-17T08:00:00.000000000Z"},
      {"2026W207T08Z", "+002026-05-17T08:00:00.000000000Z"},
      {"2026-W01-1T00Z", "+002025-12-29T00:00:00.000000000Z"},  // ISO week 1 may start in the old year
      {"2026-W53-7T00Z", "+002027-01-03T00:00:00.000000000Z"},  // and the last week end in the next
      {"2026-05-17T08.5Z", "+002026-05-17T08:30:00.000000000Z"},
      {"2026-05-17T08:30.5Z", "+002026-05-17T08:30:30.000000000Z"},
      {"+002026-05-17T08:30:12.123456700+05:30", "+002026-05-17T08:30:12.123456700+05:30"},
      {"2026-05-17T08:30:12-0130", "+002026-05-17T08:30:12.000000000-01:30"},
      {"2026-05-17T08:30:12+02", "+002026-05-17T08:30:12.000000000+02:00"},
      {"+012345-01-01T00:00:00Z", "+012345-01-01T00:00:00.000000000Z"},
      {"-000044-03-15T12:00:00Z", "-000044-03-15T12:00:00.000000000Z"},
      {"2024-02-29T00:00:00Z", "+002024-02-29T00:00:00.000000000Z"},
  };
  // Writing the parsed value back shows the instant and the kept offset in one comparison.
  for (const auto& c : cases) {
    const auto parsed = parse_iso8601(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(iso8601_extended(*parsed), c.extended) << c.text;
  }
}

// 14:00:12 at +05:30 is 08:30:12 UTC, the instant of may17; the offset is stored next to it and
// does not change the instant further.
TEST(TimeText, OffsetMovesTheInstantAndIsKept) {
  const auto shifted = parse_iso8601("2026-05-17T14:00:12.1234567+05:30");
  ASSERT_TRUE(shifted);
  EXPECT_EQ(shifted->to_system(), may17);
  EXPECT_EQ(shifted->offset, 5h + 30min);

  // An offset that crosses midnight changes the UTC day.
  const auto late = parse_iso8601("2026-05-17T23:30:00-01:00");
  ASSERT_TRUE(late);
  // Subtracting an offset of -01:00 adds an hour: 23:30 becomes 00:30 on the 18th.
  EXPECT_EQ(rfc3339_utc(*late->to_system()), "2026-05-18T00:30:00.000000000Z");
}

// The week limit depends on the year: 2025 runs from Monday 2024-12-30 to the Monday 2025-12-29,
// 364 days or 52 weeks, so its W53 is refused while that of 2026 is read above.
TEST(TimeText, RejectsWhatIsNotAnIsoDateTime) {
  for (const char* text : {
           "",
           "2026-05-17",                 // no time
           "2026-05-17T08:30:12",        // no offset
           "2026-05-17 08:30:12Z",       // space instead of T
           "2026-13-01T00:00:00Z",       // month 13
           "2026-02-29T00:00:00Z",       // not a leap year
           "2026-04-31T00:00:00Z",       // April has 30 days
           "2026-366T00:00Z",            // ordinal past the year's end
           "2026-W54-1T00Z",             // no week 54
           "2025-W53-1T00Z",             // 2025 has 52 ISO weeks
           "2026-W20-8T00Z",             // weekday 8
           "2026-05-17T24:00:00Z",       // hour 24
           "2026-05-17T08:60:00Z",       // minute 60
           "2026-05-17T08:30:60Z",       // leap second
           "2026-05-17T08:30:12.Z",      // point without digits
           "2026-05-17T08:30:12+24:00",  // offset hours out of range
           "2026-05-17T08:30:12Zjunk",   // trailing text
           "+2026-05-17T08:30:12Z",      // sign needs six digits
           "26-05-17T08:30:12Z",         // short year
           "2026-5-17T08:30:12Z",        // one-digit month
       }) {
    const auto parsed = parse_iso8601(text);
    EXPECT_FALSE(parsed) << text;
    // EXPECT_FALSE does not end the test, and error() may be asked only of a result that holds
    // one.
    if (!parsed) {
      EXPECT_EQ(parsed.error().code, "invalid_time");
    }
  }
}

TEST(TimeText, ExtendedWritingRefusesWhatItCannotShow) {
  DateTime with_seconds_offset = DateTime::from_system(may17);
  // The 15 seconds have no place in a zone of hours and minutes.
  with_seconds_offset.offset = 5h + 30min + 15s;
  EXPECT_FALSE(iso8601_extended(with_seconds_offset));

  // Far beyond system_clock, still written and read back.
  const auto far = parse_iso8601("+999999-12-31T23:59:59.999999999Z");
  ASSERT_TRUE(far);
  EXPECT_FALSE(far->to_system());
  EXPECT_EQ(iso8601_extended(*far), "+999999-12-31T23:59:59.999999999Z");
}

TEST(TimeText, DateAndStampForFileNames) {
  EXPECT_EQ(utc_date_text(may17), "2026-05-17");
  // The last second of a month shows that milliseconds are not rounded up into February.
  EXPECT_EQ(utc_date_text(at(2025y / 1 / 31, 23h + 59min + 59s + 999ms)), "2025-01-31");
  EXPECT_EQ(utc_compact_stamp(may17), "20260517-083012");
}

}  // namespace
}  // namespace tovix
