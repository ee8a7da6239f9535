#pragma once
// The names of the log folder's files and the removal of the oldest of them: "tovix.YYYY-MM-DD.log" is a day's
// first part, "tovix.YYYY-MM-DD.N.log" its part N.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tovix::log {

std::string log_file_name(std::string_view day, unsigned part);

// The highest part of `day` in `dir` (0 when there is none).
unsigned last_log_part(const std::filesystem::path& dir, std::string_view day);

// Removes the oldest log files of `dir` (by day, then part), never the one named `kept`, until the others hold at
// most `others_bytes` together. Files of other names are left alone.
void remove_oldest_logs(const std::filesystem::path& dir, std::string_view kept, std::uintmax_t others_bytes);

}  // namespace tovix::log
