/*
 * Builds and reads the names of the log folder's files, and uses them to find a day's last part or
 * to free space. Both folder functions go through log_files, which lists the folder afresh on each
 * call and passes every name to parse_name, so a file whose name doesn't parse is neither counted
 * nor removed. Nothing is cached between calls, and file system errors on listing, sizing and
 * removing are absorbed rather than thrown.
 */
#include "log_file_parts.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <tuple>
#include <vector>

namespace tovix::log {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "tovix.";
constexpr std::string_view kSuffix = ".log";
constexpr std::size_t kDayLength = 10;  // YYYY-MM-DD

struct LogFile {
  std::string day;
  unsigned part = 0;
  fs::path path;
  std::uintmax_t size = 0;
};

// The day and part a log file's name says; none for any other name.
std::optional<std::pair<std::string, unsigned>> parse_name(std::string_view name) {
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  name.remove_suffix(kSuffix.size());
  if (name.size() < kDayLength) return std::nullopt;
  const std::string_view day = name.substr(0, kDayLength);
  // Checks the shape only, so 2025-99-99 passes. The fixed width with leading zeros is what lets
  // days be compared as plain text.
  for (std::size_t i = 0; i < day.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? day[i] != '-' : (day[i] < '0' || day[i] > '9')) return std::nullopt;
  }
  std::string_view rest = name.substr(kDayLength);
  if (rest.empty()) return std::pair{std::string(day), 0u};
  if (rest.front() != '.' || rest.size() < 2) return std::nullopt;
  rest.remove_prefix(1);
  unsigned part = 0;
  // from_chars takes no sign or space and reports overflow through ec; the end check turns away
  // "2x". Part 0 is refused because the first part is written without a number.
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), part);
  if (ec != std::errc() || end != rest.data() + rest.size() || part == 0) return std::nullopt;
  return std::pair{std::string(day), part};
}

std::vector<LogFile> log_files(const fs::path& dir) {
  std::vector<LogFile> found;
  std::error_code error;
  // A folder that can't be opened gives an empty list, and an error midway ends the listing with
  // what was found so far.
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const auto parsed = parse_name(it->path().filename().string());
    if (!parsed) continue;
    // Kept apart from the loop's error, so one file whose size can't be read counts as 0 bytes and
    // the listing goes on.
    std::error_code size_error;
    const auto size = it->file_size(size_error);
    found.push_back({parsed->first, parsed->second, it->path(), size_error ? 0 : size});
  }
  return found;
}

}  // namespace

// The inverse of parse_name for a ten-character day: "2025-01-31" with part 6 gives
// "tovix.2025-01-31.6.log", with part 0 "tovix.2025-01-31.log".
std::string log_file_name(std::string_view day, unsigned part) {
  std::string name = std::string(kPrefix) + std::string(day);
  if (part > 0) name += "." + std::to_string(part);
  return name + std::string(kSuffix);
}

unsigned last_log_part(const fs::path& dir, std::string_view day) {
  // 0 also stands for a day that has just its first part, so the result alone doesn't tell whether
  // a file exists.
  unsigned last = 0;
  for (const LogFile& file : log_files(dir))
    if (file.day == day) last = std::max(last, file.part);
  return last;
}

void remove_oldest_logs(const fs::path& dir, std::string_view kept, std::uintmax_t others_bytes) {
  std::vector<LogFile> files = log_files(dir);
  // The kept file's bytes leave the sum too, so the caller has to set its room aside when choosing
  // others_bytes.
  std::erase_if(files, [&](const LogFile& file) { return file.path.filename().string() == kept; });
  // Parts compare as numbers, so part 10 comes after part 9, which sorting by name would reverse.
  std::sort(files.begin(), files.end(),
            [](const LogFile& a, const LogFile& b) { return std::tie(a.day, a.part) < std::tie(b.day, b.part); });
  std::uintmax_t total = 0;
  for (const LogFile& file : files) total += file.size;
  for (const LogFile& file : files) {
    if (total <= others_bytes) return;
    std::error_code ignored;
    // A file that couldn't be removed still counts, so the loop makes up for it with the next
    // oldest.
    if (fs::remove(file.path, ignored)) total -= file.size;
  }
}

}  // namespace tovix::log
