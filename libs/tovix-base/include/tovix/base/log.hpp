#pragma once
// Logging for every Tovix program. One process-wide set-up joins a console layer (standard output, or
// standard error for the driver helper, in text or JSON lines), an optional daily file "tovix.YYYY-MM-DD.log"
// fed through a bounded queue so that logging never blocks, and one environment filter over both.
//
// Code logs by target, the module path of the code that speaks, with a fixed message and structured fields:
//   tovix::log::emit("tovix_driver_helper::bind", tovix::log::Level::info, "pnputil finished", {{"exit_code", 0}});
// Text lines print the fields after the message (" exit_code=0"). A text that must read as one piece (one that
// people or tools match whole) is formatted into the message and given no fields. A hot path that would build
// costly fields asks enabled() first.
//
// A warning or error that repeats (the same message of the same target) is written once per repeat_interval at
// most; the next one written carries the field "left_out" with the count left out meanwhile. So whatever a peer
// makes a server warn about, the log grows by a line a second for it. Code whose warning text varies with outside
// input keeps that input in the fields, never in the message, or each variant counts as a message of its own. A
// line about a request of our own user is told as such (About::our_user) and folds only with those like it, so
// another user's flood of the same warning never folds ours away.
//
// What a peer can make us write is bounded in bytes: a field or message longer than max_text_bytes is cut, and the
// log files together hold at most Options::file_total_bytes, the oldest removed first.

#include <spdlog/logger.h>

#include <nlohmann/json.hpp>  // the fields of emit(), built at each call

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tovix/base/error.hpp"

namespace tovix::log {

using Level = spdlog::level::level_enum;

inline constexpr std::chrono::seconds repeat_interval{1};

// A field's text (or a message) longer than this is cut at a character's start and ends in "…".
inline constexpr std::size_t max_text_bytes = 512;

// Whom a warning's line is about, for the folding of repeats: anyone, or a request of our own user.
enum class About { anyone, our_user };

// The environment variable the filter is read from, and the variable that turns colour off.
inline constexpr const char* filter_variable = "SPDLOG_LEVEL";
inline constexpr const char* no_colour_variable = "NO_COLOR";

// Comma-separated directives: a level ("info"), a target and a level ("tovix_lib::hid_session=trace"), or
// a bare target (everything it logs). Levels: trace, debug, info, warn, error, off, any case. A directive
// for a target also covers its "::" children and the longest matching target wins; a target that no
// directive covers logs nothing, so a filter without directives lets nothing through.
class Filter {
 public:
  static Result<Filter> parse(std::string_view directives);

  // The filter of a program: `value` is the variable's text (nullptr when unset). Unset or unparsable
  // text gives `fallback`; empty text gives a filter without directives.
  static Filter from_variable(const char* value, std::string_view fallback);

  // The least severe level that passes for `target`; Level::off when nothing does.
  Level level_for(std::string_view target) const;
  // The least severe level that passes for any target; Level::off without directives.
  Level least_level() const;
  bool enabled(std::string_view target, Level level) const { return level_for(target) <= level; }

 private:
  struct Directive {
    std::string target;  // empty for a bare level
    Level level;
  };
  std::vector<Directive> directives_;
};

enum class ConsoleStream { standard_output, standard_error };
enum class ConsoleFormat {
  text,        // time, level, target, message and fields; coloured unless NO_COLOR is set non-empty
  json_lines,  // {"timestamp","level","fields":{"message",...},"target"} per line, never coloured
};

struct Options {
  std::optional<std::filesystem::path> log_dir = std::nullopt;  // the daily file goes here; none: console only
  std::string default_directives = "info";                      // used when the filter variable is unset or unparsable
  ConsoleStream console_stream = ConsoleStream::standard_output;
  ConsoleFormat console_format = ConsoleFormat::text;
  std::size_t file_queue_lines = 128'000;  // lines offered while the queue is full are dropped
  // The log files' total in the folder; past it the oldest are removed. A day's file that reaches a quarter of it
  // goes on in the day's next part ("tovix.YYYY-MM-DD.1.log", ...).
  std::uintmax_t file_total_bytes = 256u << 20;
};

class LineQueue;

// Keeps the set-up alive. Destroying it drains the file queue, closes the file and uninstalls the set-up,
// so no line logged before is lost on a normal shutdown.
class Guard {
 public:
  Guard() = default;
  Guard(Guard&& other) noexcept;
  Guard& operator=(Guard&& other) noexcept;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard();

  // False for the guard of a set-up that was discarded because another was already installed.
  bool active() const { return active_; }
  // True when the daily file layer runs (it did not fail at set-up).
  bool writes_file() const { return file_queue_ != nullptr; }
  // Waits until every line queued so far is in the file, for an exit path that ends the process without
  // destroying the guard. False when `timeout` passed first.
  bool flush(std::chrono::milliseconds timeout) const;
  // Set when the system gave no thread to the file's writer ("log_writer_refused"): there is no file layer, and
  // a program whose file must be written stops with this as its fatal error.
  const std::optional<Error>& writer_refused() const { return writer_refused_; }

 private:
  friend Guard install(const Options& options);
  void release();

  bool active_ = false;
  std::shared_ptr<LineQueue> file_queue_;
  std::shared_ptr<spdlog::logger> previous_default_;
  std::optional<Error> writer_refused_;
};

// Installs the process-wide set-up. A failing log folder or file is reported on standard error ("log dir
// create failed: …", "log file appender failed: …") and logging goes on without the file; a writer thread the
// system refuses is told by the guard's writer_refused(), for the program to decide. When a set-up is
// already installed the new one is discarded silently and the returned guard is inactive. Also routes
// spdlog's default logger (target "tovix_base") through the set-up.
[[nodiscard]] Guard install(const Options& options);

// Whether a line of `level` from `target_name` would be written: false at once, without a lock, for a level below
// everything the installed filter lets through (and for any level while nothing is installed).
bool enabled(std::string_view target_name, Level level);

// Logs `message` with structured fields (a JSON object, members in order). Text lines show them as
// " key=value"; JSON lines put them after "message" inside "fields" with their JSON types.
void emit(std::string_view target_name, Level level, std::string_view message, const nlohmann::ordered_json& fields,
          About about = About::anyone);

// ---- The daily file layer, exposed for its tests.

// "tovix.2025-01-31.log" for the UTC day of `t`.
std::string daily_file_name(std::chrono::system_clock::time_point t);

struct Line {
  std::chrono::system_clock::time_point time;
  std::string text;  // with its line feed
};

// The day's file in a folder, opened for appending. A line of a later UTC day moves on to that day's
// file; a late line from the previous day stays in the current file. The folder's log files hold at most
// `total_bytes` together: a part reaches a quarter of it at most (one line alone always goes), and each new part
// removes the oldest files (by day, then part) that would leave no room for it.
class DailyFile {
 public:
  explicit DailyFile(std::filesystem::path dir, std::uintmax_t total_bytes = Options{}.file_total_bytes)
      : dir_(std::move(dir)), total_bytes_(total_bytes) {}
  DailyFile(const DailyFile&) = delete;
  DailyFile& operator=(const DailyFile&) = delete;
  ~DailyFile();

  // Opens the file of the day of `t` unless it is open already.
  Result<void> open_for(std::chrono::system_clock::time_point t);
  // Writes one line; a line whose file cannot be opened is dropped.
  void write(const Line& line);
  void flush();

 private:
  void close();

  Result<void> open_part(std::string day, unsigned part);
  std::uintmax_t part_bytes() const;

  std::filesystem::path dir_;
  std::uintmax_t total_bytes_;
  std::string day_;  // "YYYY-MM-DD" of the open file
  unsigned part_ = 0;
  std::uintmax_t size_ = 0;  // of the open file
  std::FILE* file_ = nullptr;
};

// A bounded queue of lines drained by its own writer thread. offer() never waits: a line offered while
// the queue is full (or after close) is dropped and counted.
class LineQueue {
 public:
  using WriteBatch = std::function<void(std::vector<Line>&)>;

  // Starts the writer thread "tovix-log-writer"; throws std::system_error when it cannot be started.
  LineQueue(std::size_t capacity, WriteBatch write_batch);
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;
  ~LineQueue();

  bool offer(Line line);
  // Waits until everything offered so far is written; false when `timeout` passed first.
  bool flush(std::chrono::milliseconds timeout);
  // Writes everything queued so far, then stops the writer thread. Later offers are dropped.
  void close();
  std::uint64_t dropped() const;

 private:
  void run();

  const std::size_t capacity_;
  WriteBatch write_batch_;
  mutable std::mutex queue_mutex_;
  std::condition_variable changed_;  // a line arrived, or closing
  std::condition_variable drained_;  // the writer finished a batch and found the queue empty
  std::deque<Line> queue_;
  bool writing_ = false;
  bool closing_ = false;
  std::uint64_t dropped_ = 0;
  std::thread writer_;
};

}  // namespace tovix::log
