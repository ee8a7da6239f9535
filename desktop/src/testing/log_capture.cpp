#include "testing/log_capture.hpp"

#include <fstream>

namespace tovix_lib::testing {

LogCapture::LogCapture() : guard_(tovix::log::install({.log_dir = dir_.path()})) {}

std::vector<std::string> LogCapture::lines() const {
  (void)guard_.flush(std::chrono::seconds(5));
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path(), ec)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) found.push_back(line);
  }
  return found;
}

std::vector<std::string> LogCapture::containing(std::string_view needle) const {
  std::vector<std::string> found;
  for (auto& line : lines())
    if (line.find(needle) != std::string::npos) found.push_back(std::move(line));
  return found;
}

long LogCapture::find(const std::vector<std::string>& lines, std::string_view needle, long from) {
  for (long i = std::max(from, 0L); i < static_cast<long>(lines.size()); ++i)
    if (lines[i].find(needle) != std::string::npos) return i;
  return -1;
}

}  // namespace tovix_lib::testing
