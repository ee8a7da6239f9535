/*
 * Converts between instants and ISO 8601 or RFC 3339 text, by way of day numbers counted from
 * 1970-01-01. Writing splits a time_point into whole seconds and nanoseconds, breaks the seconds
 * into date and clock fields, and formats those. Reading hands one Scanner to parse_date,
 * parse_time and parse_offset in that order, each going on where the last one stopped, and then
 * subtracts the offset to reach UTC. Years are 64-bit throughout, so a DateTime can lie outside
 * system_clock's range; to_system then returns nothing.
 */
#include "tovix/base/time_text.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <limits>

namespace tovix {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

__extension__ typedef __int128 Wide;  // for fraction scaling without overflow

constexpr std::int64_t seconds_per_day = 86'400;
constexpr std::int64_t nanos_per_second = 1'000'000'000;

// Proleptic Gregorian day numbers with 64-bit years (std::chrono's calendar stops at year 32767).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from 1 March, which puts the leap day last; January and February therefore
  // belong to the year before.
  y -= m <= 2;
  // Division cuts toward zero, so a negative year is lowered by 399 first: year -1 gives era -1
  // and yoe 399, not era 0 and a negative yoe.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 31 for
  // April, 61 for May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 1970-01-01 itself era is 4 and doe 135080, so 584388 + 135080 - 719468 gives 0.
  return era * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Undoes days_from_civil step by step; the two must keep the same shift and the same March-based
// year.
constexpr Civil civil_from_days(std::int64_t z) {
  z += 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const auto doe = static_cast<unsigned>(z - era * 146'097);
  // Takes the leap days out before dividing by 365. The last term matters only on the era's final
  // day: doe 146096 gives 145999 / 365 = 399, where 146000 would give year 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverse of the month formula: day 31 of the March-based year gives 157 / 153 = 1, April, and
  // the next line then gives day 1.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

constexpr bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; parse_date checks that before it calls.
constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
  constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : lengths[m - 1];
}

// ISO weekday, Monday 1 to Sunday 7; day 0 (1970-01-01) was a Thursday.
constexpr unsigned iso_weekday(std::int64_t days) { return static_cast<unsigned>(((days % 7 + 7) % 7 + 3) % 7 + 1); }

// Monday of ISO week 1: the week that holds 4 January.
constexpr std::int64_t first_iso_monday(std::int64_t y) {
  // 4 January 2026 is a Sunday, weekday 7, so six days are taken off and the ISO year starts on
  // 2025-12-29.
  const std::int64_t jan4 = days_from_civil(y, 1, 4);
  return jan4 - (iso_weekday(jan4) - 1);
}

// Rounds down where plain division cuts toward zero. Second -1 thus falls on day -1, and
// break_down is left with 86399, or 23:59:59, instead of a negative time of day.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

struct Broken {
  Civil date;
  unsigned hour, minute, second;
};

Broken break_down(std::int64_t secs) {
  const std::int64_t days = floor_div(secs, seconds_per_day);
  const auto of_day = static_cast<unsigned>(secs - days * seconds_per_day);
  return {civil_from_days(days), of_day / 3600, of_day / 60 % 60, of_day % 60};
}

// Digits are cut off, not rounded: 123456700 ns in micros is ".123456". For trimmed, zero returns
// early, as stripping its zeros would leave a lone point.
std::string fraction_text(std::uint32_t nanos, Fraction fraction) {
  switch (fraction) {
    case Fraction::nanos:
      return fmt::format(".{:09}", nanos);
    case Fraction::micros:
      return fmt::format(".{:06}", nanos / 1000);
    case Fraction::trimmed: {
      if (nanos == 0) return {};
      std::string text = fmt::format(".{:09}", nanos);
      while (text.back() == '0') text.pop_back();
      return text;
    }
  }
  return {};
}

// Whole seconds (rounded down) and nanoseconds, from the count itself: chrono's floor and subtraction overflow in
// the first second of system_clock's range.
std::pair<std::int64_t, std::uint32_t> split(system_clock::time_point t) {
  constexpr std::int64_t per_second = system_clock::period::den / system_clock::period::num;
  const std::int64_t count = t.time_since_epoch().count();
  std::int64_t secs = count / per_second;
  std::int64_t rest = count % per_second;
  // The remainder takes the sign of the count, so a time before 1970 borrows a second: one
  // nanosecond before the epoch becomes second -1 with 999999999 ns.
  if (rest < 0) {
    rest += per_second;
    --secs;
  }
  return {secs, static_cast<std::uint32_t>(Wide{rest} * nanos_per_second / per_second)};
}

// Reads ISO 8601 text left to right; every method leaves the position unchanged on failure.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  // The end reads as '\0', which spares eat a bounds check as long as it is not asked for '\0'
  // itself.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }

  bool eat(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  bool eat_either(char a, char b) { return eat(a) || eat(b); }

  std::size_t digits_ahead() const {
    std::size_t n = 0;
    while (pos_ + n < text_.size() && is_digit(text_[pos_ + n])) ++n;
    return n;
  }

  // Exactly `count` digits.
  std::optional<std::int64_t> number(std::size_t count) {
    // More digits than asked for may follow; that is how "20260517" is taken apart into 4, 2 and
    // 2.
    if (digits_ahead() < count) return std::nullopt;
    std::int64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value * 10 + (text_[pos_ + i] - '0');
    pos_ += count;
    return value;
  }

  // A run of one or more digits, as a numerator over a power of ten (digits past the 18th are dropped).
  std::optional<std::pair<std::int64_t, std::int64_t>> fraction() {
    const std::size_t n = digits_ahead();
    if (n == 0) return std::nullopt;
    std::int64_t numerator = 0;
    std::int64_t scale = 1;
    // Eighteen digits keep numerator and scale, at most 10^18, within 64 bits; the position still
    // moves past the whole run. "25" gives 25 over 100.
    for (std::size_t i = 0; i < n && i < 18; ++i) {
      numerator = numerator * 10 + (text_[pos_ + i] - '0');
      scale *= 10;
    }
    pos_ += n;
    return std::pair{numerator, scale};
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Returns the day number of a calendar, week or ordinal date, or nothing if the form or a range is
// wrong. A signed year has six digits, an unsigned one four.
std::optional<std::int64_t> parse_date(Scanner& in) {
  std::int64_t year;
  if (in.peek() == '+' || in.peek() == '-') {
    const bool negative = in.peek() == '-';
    in.eat(in.peek());
    const auto digits = in.number(6);
    if (!digits) return std::nullopt;
    year = negative ? -*digits : *digits;
  } else {
    const auto digits = in.number(4);
    if (!digits) return std::nullopt;
    year = *digits;
  }

  // A hyphen after the year commits the rest of the date to hyphens; without one, a later hyphen
  // is refused.
  const bool extended = in.eat('-');
  if (in.eat('W')) {
    const auto week = in.number(2);
    if (!week || (extended && !in.eat('-'))) return std::nullopt;
    const auto weekday = in.number(1);
    if (!weekday) return std::nullopt;
    const std::int64_t monday = first_iso_monday(year);
    // The distance between two first Mondays is a whole number of weeks, 52 or 53, which bounds
    // the week number.
    const std::int64_t weeks = (first_iso_monday(year + 1) - monday) / 7;
    if (*week < 1 || *week > weeks || *weekday < 1 || *weekday > 7) return std::nullopt;
    // 2026-W20-7 is 2025-12-29 plus 19 * 7 + 6 = 139 days, 2026-05-17.
    return monday + (*week - 1) * 7 + (*weekday - 1);
  }

  // The length of the digit run tells the forms apart: three is an ordinal day in either style,
  // two a month before a hyphen, four a compact month and day. A mixed "2026-0517" matches none.
  // The run also guarantees the digits that the unchecked reads below take.
  const std::size_t run = in.digits_ahead();
  if (run == 3) {
    const auto ordinal = *in.number(3);
    if (ordinal < 1 || ordinal > (is_leap(year) ? 366 : 365)) return std::nullopt;
    return days_from_civil(year, 1, 1) + ordinal - 1;
  }
  if ((extended && run == 2) || (!extended && run == 4)) {
    const auto month = *in.number(2);
    if (extended && !in.eat('-')) return std::nullopt;
    const auto day = in.number(2);
    if (!day || month < 1 || month > 12) return std::nullopt;
    if (*day < 1 || *day > days_in_month(year, static_cast<unsigned>(month))) return std::nullopt;
    return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(*day));
  }
  return std::nullopt;
}

// Nanoseconds since local midnight.
std::optional<std::int64_t> parse_time(Scanner& in) {
  constexpr std::int64_t ns_hour = 3600 * nanos_per_second;
  constexpr std::int64_t ns_minute = 60 * nanos_per_second;

  const auto hour = in.number(2);
  if (!hour || *hour > 23) return std::nullopt;
  std::int64_t total = *hour * ns_hour;
  // The smallest field read so far, which is the one a decimal fraction divides.
  std::int64_t unit = ns_hour;

  const bool extended = in.eat(':');
  // Without a colon, two more digits are what announces another field.
  if (extended || in.digits_ahead() >= 2) {
    const auto minute = in.number(2);
    if (!minute || *minute > 59) return std::nullopt;
    total += *minute * ns_minute;
    unit = ns_minute;
    if ((extended && in.eat(':')) || (!extended && in.digits_ahead() >= 2)) {
      const auto second = in.number(2);
      if (!second || *second > 59) return std::nullopt;
      total += *second * nanos_per_second;
      unit = nanos_per_second;
    }
  }

  if (in.eat_either('.', ',')) {
    const auto part = in.fraction();
    if (!part) return std::nullopt;
    // The product can reach about 10^18 * 3.6 * 10^12, hence the wide type. "08.5" adds 5 * unit /
    // 10, half an hour; what is finer than a nanosecond is cut off.
    total += static_cast<std::int64_t>(static_cast<Wide>(part->first) * unit / part->second);
  }
  return total;
}

// The minutes may be left out, as in "+02". The limits of 23 and 59 keep the result under a day,
// which iso8601_extended requires to write it back.
std::optional<seconds> parse_offset(Scanner& in) {
  if (in.eat_either('Z', 'z')) return seconds{0};
  const char sign = in.peek();
  if (sign != '+' && sign != '-') return std::nullopt;
  in.eat(sign);
  const auto hours = in.number(2);
  if (!hours || *hours > 23) return std::nullopt;
  std::int64_t minutes = 0;
  const bool extended = in.eat(':');
  if (extended || in.digits_ahead() >= 2) {
    const auto value = in.number(2);
    if (!value || *value > 59) return std::nullopt;
    minutes = *value;
  }
  const seconds magnitude{*hours * 3600 + minutes * 60};
  return sign == '-' ? -magnitude : magnitude;
}

}  // namespace

DateTime DateTime::from_system(system_clock::time_point t) {
  const auto [secs, nanos] = split(t);
  return DateTime{std::chrono::sys_seconds{seconds{secs}}, nanos, seconds{0}};
}

std::optional<system_clock::time_point> DateTime::to_system() const {
  using Rep = system_clock::duration::rep;
  constexpr std::int64_t per_second = system_clock::period::den / system_clock::period::num;
  // Summed wide, so that the first and last second of system_clock's range are still held.
  const Wide count = Wide{utc_seconds.time_since_epoch().count()} * per_second +
                     Wide{nanos} * per_second / nanos_per_second;
  // Compared while still 128 bits wide, since narrowing first would hide an overflow.
  if (count > std::numeric_limits<Rep>::max() || count < std::numeric_limits<Rep>::min()) return std::nullopt;
  return system_clock::time_point{system_clock::duration{static_cast<Rep>(count)}};
}

std::string rfc3339_utc(system_clock::time_point t, Fraction fraction) {
  const auto [secs, nanos] = split(t);
  const Broken b = break_down(secs);
  // RFC 3339 has room for four year digits only; other years give empty text, not an error.
  if (b.date.year < 0 || b.date.year > 9999) return {};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}Z", b.date.year, b.date.month, b.date.day, b.hour, b.minute,
                     b.second, fraction_text(nanos, fraction));
}

std::string iso8601_extended(system_clock::time_point t) {
  // Within system_clock's range the year always fits and the offset is zero.
  return *iso8601_extended(DateTime::from_system(t));
}

Result<std::string> iso8601_extended(const DateTime& t) {
  const std::int64_t offset = t.offset.count();
  // The zone is written as hours and minutes, so +05:30:15 would lose its seconds.
  if (offset % 60 != 0) return fail("invalid_time", "an offset with a seconds part cannot be written");
  if (offset <= -seconds_per_day || offset >= seconds_per_day) return fail("invalid_time", "offset out of range");
  // The fields shown are local time, so the offset is added back to the UTC seconds.
  const Broken b = break_down(t.utc_seconds.time_since_epoch().count() + offset);
  if (b.date.year < -999'999 || b.date.year > 999'999) return fail("invalid_time", "year does not fit six digits");

  std::string zone = "Z";
  if (offset != 0) {
    // The sign is written apart from the size: -5400 s gives 90 minutes and "-01:30".
    const std::int64_t minutes = std::llabs(offset) / 60;
    zone = fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  }
  // The year's sign is split off too, so the padding counts digits only: -44 becomes "-000044".
  return fmt::format("{}{:06}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}{}", b.date.year < 0 ? '-' : '+',
                     std::llabs(b.date.year), b.date.month, b.date.day, b.hour, b.minute, b.second, t.nanos, zone);
}

Result<DateTime> parse_iso8601(std::string_view text) {
  Scanner in(text);
  const auto days = parse_date(in);
  const bool has_t = days && in.eat_either('T', 't');
  const auto time = has_t ? parse_time(in) : std::nullopt;
  const auto offset = time ? parse_offset(in) : std::nullopt;
  // Each step runs only if the one before succeeded, so an offset in hand means that days and time
  // hold values as well. Text left over after the offset is refused.
  if (!offset || !in.at_end()) return fail("invalid_time", fmt::format("not an ISO 8601 date-time: {}", text));

  // The text gives local time; 14:00:12+05:30 less 19800 seconds is 08:30:12 UTC.
  const std::int64_t local = *days * seconds_per_day + *time / nanos_per_second;
  return DateTime{std::chrono::sys_seconds{seconds{local - offset->count()}},
                  static_cast<std::uint32_t>(*time % nanos_per_second), *offset};
}

// The part of a second is dropped, not rounded, so 23:59:59.999 stays on its own day.
std::string utc_date_text(system_clock::time_point t) {
  const Broken b = break_down(split(t).first);
  return fmt::format("{:04}-{:02}-{:02}", b.date.year, b.date.month, b.date.day);
}

std::string utc_compact_stamp(system_clock::time_point t) {
  const Broken b = break_down(split(t).first);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", b.date.year, b.date.month, b.date.day, b.hour, b.minute,
                     b.second);
}

}  // namespace tovix
