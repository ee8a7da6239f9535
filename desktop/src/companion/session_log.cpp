/*
 * Writes each session line to standard error and, while a log is open, to its file. `session_log`
 * escapes the text, copies the shared pointer under `session_log_lock` and writes after releasing
 * it, so `file_lock_` alone orders the writers of one file. The file closes when the last holder
 * of the pointer lets go, which may be after `close_session_log`.
 */
#include "companion/session_log.hpp"

#include <chrono>

#include <fmt/format.h>

#include "tovix/base/append_file.hpp"
#include "companion/link_state.hpp"

namespace tovix_lib::cursor_link {

std::shared_ptr<SessionLog> SessionLog::open(std::filesystem::path path) {
  std::FILE* file = tovix::open_for_append(path);
  if (file == nullptr) return nullptr;
  // The constructor is private, which rules out `make_shared`. The object owns `file` from here
  // and can close it unchecked, since null was turned away above.
  return std::shared_ptr<SessionLog>(new SessionLog(std::move(path), file));
}

SessionLog::~SessionLog() { std::fclose(file_); }

void SessionLog::write_line(std::string_view tag, std::string_view text, tovix::Clock::wall_time now) {
  const std::string line = session_log_file_line(tag, text, now);
  std::lock_guard lock(file_lock_);
  // Flushing per line hands it to the system at once, so a later crash of the process does not
  // lose it.
  if (std::fwrite(line.data(), 1, line.size(), file_) == line.size()) std::fflush(file_);
}

std::string session_log_file_line(std::string_view tag, std::string_view text, tovix::Clock::wall_time now) {
  const auto since_midnight = now - std::chrono::floor<std::chrono::days>(now);
  const std::chrono::hh_mm_ss<std::chrono::nanoseconds> clock_time(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_midnight));
  // The division truncates: 999,999,999 ns prints as .999 and never carries into the seconds.
  return fmt::format("{:02}:{:02}:{:02}.{:03} [{:>3}] {}\n", clock_time.hours().count(), clock_time.minutes().count(),
                     clock_time.seconds().count(), clock_time.subseconds().count() / 1'000'000, tag, text);
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Line feeds count as controls, so escaped text always stays on one line.
    if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\x{:02x}", byte);
    } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[++i]));  // U+0080 to U+009F
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

void session_log(CursorLinkState& state, std::string_view tag, std::string_view text) {
  const std::string safe = tag == "FE" ? std::string(text) : escape_controls(text);
  std::fputs(fmt::format("[TovixCal] [{}] {}\n", tag, safe).c_str(), stderr);
  std::shared_ptr<SessionLog> log;
  {
    std::lock_guard lock(state.session_log_lock);
    // The copy keeps the file open through the write even if another thread closes the session
    // meanwhile.
    log = state.session_log;
  }
  if (log) log->write_line(tag, safe, state.services.clock->wall_now());
}

void close_session_log(CursorLinkState& state) {
  bool open = false;
  {
    std::lock_guard lock(state.session_log_lock);
    open = state.session_log != nullptr;
  }
  if (!open) return;
  // Called with the lock released, because `session_log` takes it itself, and before the reset, or
  // the end line would miss the file.
  session_log(state, "PC", "=== session end ===");
  std::lock_guard lock(state.session_log_lock);
  state.session_log.reset();
}

}  // namespace tovix_lib::cursor_link
