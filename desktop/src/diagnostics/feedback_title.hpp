#pragma once
// The titles of feedback records: the user's own when it shows anything, else one stamped with the version and
// the time; calibration records name the phone by the start of its key.

#include <string>
#include <string_view>

#include "tovix/base/clock.hpp"

namespace tovix_lib::feedback {

// True when the UTF-8 text holds a character outside the Unicode White_Space set.
bool has_visible_text(std::string_view text);

// "windows_<version>_YYYYMMDD-HHMMSS" in UTC.
std::string stamped_title(tovix::Clock::wall_time now);

// "windows_<version>_" + the key's first six characters (whole characters, never part of one).
std::string calibration_title(std::string_view device_key);

}  // namespace tovix_lib::feedback
