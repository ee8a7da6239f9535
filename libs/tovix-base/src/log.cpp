#include "tovix/base/ascii.hpp"
#include "tovix/base/log.hpp"

#include <fmt/format.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <system_error>
#include <unordered_map>

#include "tovix/base/append_file.hpp"
#include "log_file_parts.hpp"
#include "tovix/base/named_thread.hpp"
#include "tovix/base/path_text.hpp"
#include "tovix/base/time_text.hpp"

namespace tovix::log {
namespace {

using spdlog::details::log_msg;
using Sinks = std::vector<spdlog::sink_ptr>;

std::string_view trim(std::string_view text) { return ascii::trim(text, " \t\r\n"); }

std::optional<Level> parse_level(std::string_view text) {
  const std::string lower = ascii::lower(text);
  if (lower == "trace" || lower == "5") return Level::trace;
  if (lower == "debug" || lower == "4") return Level::debug;
  if (lower == "info" || lower == "3") return Level::info;
  if (lower == "warn" || lower == "2") return Level::warn;
  if (lower == "error" || lower == "1") return Level::err;
  if (lower == "off" || lower == "0") return Level::off;
  return std::nullopt;
}

bool is_target_name(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == ':' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool covers(std::string_view directive_target, std::string_view target) {
  if (directive_target.empty()) return true;  // a bare level
  if (!target.starts_with(directive_target)) return false;
  const auto rest = target.substr(directive_target.size());
  return rest.empty() || rest.starts_with("::");
}

std::string_view level_text(Level level) {
  switch (level) {
    case Level::trace:
      return "TRACE";
    case Level::debug:
      return "DEBUG";
    case Level::info:
      return "INFO";
    case Level::warn:
      return "WARN";
    default:
      return "ERROR";
  }
}

// Fields of the event being logged on this thread by emit(), and whom it is about. Every layer formats on the
// logging thread, so the formatters see them without carrying them through spdlog.
thread_local const nlohmann::ordered_json* current_fields = nullptr;
thread_local About current_about = About::anyone;

void append(spdlog::memory_buf_t& out, spdlog::string_view_t text) {
  out.append(text.data(), text.data() + text.size());
}

// `text` cut to max_text_bytes at a character's start, with "…" in place of the rest.
std::string cut(std::string_view text) {
  if (text.size() <= max_text_bytes) return std::string(text);
  std::size_t end = max_text_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "…";
}
std::string cut_payload(spdlog::string_view_t text) { return cut(std::string_view(text.data(), text.size())); }
std::string field_text(const nlohmann::ordered_json& value) {
  return cut(value.is_string() ? value.get_ref<const std::string&>()
                               : value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// "2026-05-17T08:30:12.123456Z  INFO tovix_lib: message key=value"
class TextFormatter final : public spdlog::formatter {
 public:
  void format(const log_msg& msg, spdlog::memory_buf_t& dest) override {
    append(dest, rfc3339_utc(msg.time, Fraction::micros));
    dest.push_back(' ');
    const auto level = level_text(msg.level);
    dest.append(std::string_view("     ").substr(0, 5 - level.size()));
    msg.color_range_start = dest.size();
    append(dest, level);
    msg.color_range_end = dest.size();
    dest.push_back(' ');
    append(dest, msg.logger_name);
    append(dest, ": ");
    append(dest, cut_payload(msg.payload));
    if (current_fields && current_fields->is_object()) {
      for (const auto& [key, value] : current_fields->items()) {
        dest.push_back(' ');
        append(dest, cut(key));
        dest.push_back('=');
        append(dest, field_text(value));
      }
    }
    dest.push_back('\n');
  }

  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<TextFormatter>(); }
};

// {"timestamp":"…Z","level":"INFO","fields":{"message":"…",…},"target":"…"}
class JsonFormatter final : public spdlog::formatter {
 public:
  void format(const log_msg& msg, spdlog::memory_buf_t& dest) override {
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    fields["message"] = cut_payload(msg.payload);
    if (current_fields && current_fields->is_object()) {
      for (const auto& [key, value] : current_fields->items()) {
        if (key == "message") continue;
        if (value.is_string() || value.is_structured())
          fields[cut(key)] = field_text(value);
        else
          fields[cut(key)] = value;
      }
    }
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["timestamp"] = rfc3339_utc(msg.time, Fraction::micros);
    line["level"] = level_text(msg.level);
    line["fields"] = std::move(fields);
    line["target"] = std::string(msg.logger_name.data(), msg.logger_name.size());
    append(dest, line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    dest.push_back('\n');
  }

  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<JsonFormatter>(); }
};

// The file layer's sink: formats on the logging thread and hands the line to the writer's queue.
class QueuedFileSink final : public spdlog::sinks::sink {
 public:
  explicit QueuedFileSink(std::shared_ptr<LineQueue> queue) : queue_(std::move(queue)) {}

  void log(const log_msg& msg) override {
    spdlog::memory_buf_t buffer;
    TextFormatter().format(msg, buffer);
    queue_->offer(Line{msg.time, std::string(buffer.data(), buffer.size())});
  }
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  std::shared_ptr<LineQueue> queue_;
};

// The process-wide state behind every target's logger. Never destroyed, so threads that log during exit
// find it intact.
struct Hub {
  std::mutex state_mutex;  // guards loggers, filter, installed
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  Filter filter;
  bool installed = false;
  std::atomic<std::shared_ptr<const Sinks>> sinks;  // the installed layers; empty when none
  // The filter's least level while installed, else off: a line below it needs no lookup.
  std::atomic<Level> least{Level::off};
};

Hub& hub() {
  static Hub* const instance = new Hub;
  return *instance;
}

// Warnings and errors that repeat: the same text of the same target is written once per interval at most, and the
// next one written says how many were left out meanwhile. A peer that makes a server warn a thousand times a second
// then costs the log one line a second, not the disk.
class RepeatLimiter {
 public:
  // Whether the line goes out now; `left_out` is set to the count of its kind left out since the last one written.
  // Lines about our own user's requests are a kind apart from the same text about anyone's.
  bool admit(std::string_view target_name, std::string_view text, About about, std::uint64_t& left_out) {
    const auto now = std::chrono::steady_clock::now();
    std::string key;
    key.reserve(target_name.size() + 2 + text.size());
    key.append(target_name).push_back('\0');
    if (about == About::our_user) key.push_back('\1');
    key.append(text);
    std::lock_guard lock(lock_);
    auto found = seen_.find(key);
    if (found == seen_.end()) {
      if (seen_.size() >= kMaxKinds) prune(now);
      if (seen_.size() >= kMaxKinds) {
        ++unkept_left_out_;  // so many kinds within one interval: counted, and told with the next line written
        return false;
      }
      seen_.emplace(std::move(key), Seen{now, 0});
      left_out = std::exchange(unkept_left_out_, 0);
      return true;
    }
    if (now - found->second.written < repeat_interval) {
      ++found->second.left_out;
      return false;
    }
    found->second.written = now;
    left_out = std::exchange(found->second.left_out, 0) + std::exchange(unkept_left_out_, 0);
    return true;
  }

  // A new set-up starts with nothing seen.
  void forget() {
    std::lock_guard lock(lock_);
    seen_.clear();
    unkept_left_out_ = 0;
  }

 private:
  static constexpr std::size_t kMaxKinds = 4096;
  struct Seen {
    std::chrono::steady_clock::time_point written;
    std::uint64_t left_out;
  };
  // Kinds whose interval is over; what they left out is told with the next line written of any kind.
  void prune(std::chrono::steady_clock::time_point now) {
    for (auto it = seen_.begin(); it != seen_.end();) {
      if (now - it->second.written < repeat_interval) {
        ++it;
        continue;
      }
      unkept_left_out_ += it->second.left_out;
      it = seen_.erase(it);
    }
  }
  std::mutex lock_;  // guards seen_ and unkept_left_out_
  std::unordered_map<std::string, Seen> seen_;
  std::uint64_t unkept_left_out_ = 0;
};

RepeatLimiter& repeat_limiter() {
  static RepeatLimiter* const instance = new RepeatLimiter;
  return *instance;
}

// Every target's logger has this one sink, which passes lines to the installed layers.
class RouterSink final : public spdlog::sinks::sink {
 public:
  void log(const log_msg& msg) override {
    const auto layers = hub().sinks.load();
    if (!layers) return;
    if (msg.level < Level::warn || msg.level == Level::off) return write(*layers, msg);
    std::uint64_t left_out = 0;
    if (!repeat_limiter().admit(std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                std::string_view(msg.payload.data(), msg.payload.size()), current_about, left_out))
      return;
    if (left_out == 0) return write(*layers, msg);
    // The count goes with the line's own fields, for the length of this line only.
    const nlohmann::ordered_json* const own = current_fields;
    nlohmann::ordered_json fields = own && own->is_object() ? *own : nlohmann::ordered_json::object();
    fields["left_out"] = left_out;
    current_fields = &fields;
    write(*layers, msg);
    current_fields = own;
  }
  void flush() override {
    const auto layers = hub().sinks.load();
    if (!layers) return;
    for (const auto& layer : *layers) layer->flush();
  }
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  static void write(const Sinks& layers, const log_msg& msg) {
    for (const auto& layer : layers) layer->log(msg);
  }
};

std::shared_ptr<spdlog::logger> logger_locked(Hub& h, std::string_view name) {
  if (const auto found = h.loggers.find(name); found != h.loggers.end()) return found->second;
  static const auto router = std::make_shared<RouterSink>();
  auto logger = std::make_shared<spdlog::logger>(std::string(name), router);
  logger->set_level(h.installed ? h.filter.level_for(name) : Level::off);
  h.loggers.emplace(std::string(name), logger);
  return logger;
}

spdlog::sink_ptr make_console_sink(const Options& options) {
  const bool to_stderr = options.console_stream == ConsoleStream::standard_error;
  if (options.console_format == ConsoleFormat::json_lines) {
    spdlog::sink_ptr sink;
    if (to_stderr) {
      sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    } else {
      sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    }
    sink->set_formatter(std::make_unique<JsonFormatter>());
    return sink;
  }
  // Colour codes only for a person at a terminal; a pipe or a file gets plain text.
  const char* no_colour = std::getenv(no_colour_variable);
  const auto mode = no_colour && *no_colour ? spdlog::color_mode::never : spdlog::color_mode::automatic;
  spdlog::sink_ptr sink;
  if (to_stderr) {
    sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(mode);
  } else {
    sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(mode);
  }
  sink->set_formatter(std::make_unique<TextFormatter>());
  return sink;
}

// The daily file behind its queue, or nothing after reporting why on standard error; nothing and `refused` set
// when the system gives no thread for the writer, which the program must hear of.
std::shared_ptr<LineQueue> open_file_layer(const std::filesystem::path& dir, std::size_t queue_lines,
                                           std::uintmax_t total_bytes, std::optional<Error>& refused) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    fmt::print(stderr, "log dir create failed: {}\n", os_error_text(error));
    return nullptr;
  }
  auto file = std::make_shared<DailyFile>(dir, total_bytes);
  if (const auto opened = file->open_for(std::chrono::system_clock::now()); !opened) {
    fmt::print(stderr, "log file appender failed: {}\n", opened.error().message);
    return nullptr;
  }
  try {
    return std::make_shared<LineQueue>(queue_lines, [file](std::vector<Line>& batch) {
      for (const Line& line : batch) file->write(line);
      file->flush();
    });
  } catch (const std::exception& e) {
    refused = Error{"log_writer_refused", fmt::format("log writer thread failed to start: {}", e.what())};
    return nullptr;
  }
}

}  // namespace

// ---- Filter

Result<Filter> Filter::parse(std::string_view directives) {
  Filter filter;
  while (true) {
    const auto comma = directives.find(',');
    const auto item = trim(directives.substr(0, comma));
    if (!item.empty()) {
      const auto equals = item.find('=');
      if (equals != std::string_view::npos) {
        const auto name = trim(item.substr(0, equals));
        const auto level = parse_level(trim(item.substr(equals + 1)));
        if (!is_target_name(name) || !level) {
          return fail("invalid_log_filter", fmt::format("invalid directive: {}", item));
        }
        filter.directives_.push_back({std::string(name), *level});
      } else if (const auto level = parse_level(item)) {
        filter.directives_.push_back({std::string(), *level});
      } else if (is_target_name(item)) {
        filter.directives_.push_back({std::string(item), Level::trace});
      } else {
        return fail("invalid_log_filter", fmt::format("invalid directive: {}", item));
      }
    }
    if (comma == std::string_view::npos) break;
    directives.remove_prefix(comma + 1);
  }
  return filter;
}

Filter Filter::from_variable(const char* value, std::string_view fallback) {
  if (value) {
    if (auto parsed = parse(value)) return *std::move(parsed);
  }
  return parse(fallback).value_or(Filter{});
}

Level Filter::level_for(std::string_view target) const {
  Level level = Level::off;
  std::size_t best = 0;
  bool matched = false;
  for (const auto& directive : directives_) {
    if (!covers(directive.target, target)) continue;
    // Longest target wins; among equals the later directive does.
    if (!matched || directive.target.size() >= best) {
      level = directive.level;
      best = directive.target.size();
      matched = true;
    }
  }
  return level;
}

Level Filter::least_level() const {
  Level least = Level::off;
  for (const auto& directive : directives_) least = std::min(least, directive.level);
  return least;
}

// ---- Set-up

Guard::Guard(Guard&& other) noexcept
    : active_(std::exchange(other.active_, false)),
      file_queue_(std::move(other.file_queue_)),
      previous_default_(std::move(other.previous_default_)),
      writer_refused_(std::move(other.writer_refused_)) {}

Guard& Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    active_ = std::exchange(other.active_, false);
    file_queue_ = std::move(other.file_queue_);
    previous_default_ = std::move(other.previous_default_);
    writer_refused_ = std::move(other.writer_refused_);
  }
  return *this;
}

Guard::~Guard() { release(); }

bool Guard::flush(std::chrono::milliseconds timeout) const { return !file_queue_ || file_queue_->flush(timeout); }

void Guard::release() {
  if (!active_) return;
  active_ = false;
  Hub& h = hub();
  {
    std::lock_guard lock(h.state_mutex);
    h.installed = false;
    h.least.store(Level::off);
    h.sinks.store(nullptr);
    for (const auto& [name, logger] : h.loggers) logger->set_level(Level::off);
    if (previous_default_) spdlog::set_default_logger(std::move(previous_default_));
  }
  if (file_queue_) file_queue_->close();
  file_queue_.reset();
}

Guard install(const Options& options) {
  Hub& h = hub();
  std::lock_guard lock(h.state_mutex);
  if (h.installed) return Guard{};

  Guard guard;
  guard.active_ = true;
  Sinks layers{make_console_sink(options)};
  if (options.log_dir) {
    guard.file_queue_ = open_file_layer(*options.log_dir, options.file_queue_lines, options.file_total_bytes,
                                        guard.writer_refused_);
    if (guard.file_queue_) layers.push_back(std::make_shared<QueuedFileSink>(guard.file_queue_));
  }

  h.filter = Filter::from_variable(std::getenv(filter_variable), options.default_directives);
  repeat_limiter().forget();
  h.sinks.store(std::make_shared<const Sinks>(std::move(layers)));
  h.installed = true;
  h.least.store(h.filter.least_level());
  for (const auto& [name, logger] : h.loggers) logger->set_level(h.filter.level_for(name));

  guard.previous_default_ = spdlog::default_logger();
  spdlog::set_default_logger(logger_locked(h, "tovix_base"));
  return guard;
}

namespace {

// The logger of a target, created on first use and kept for the life of the process. Its level follows the
// installed filter (off while nothing is installed).
std::shared_ptr<spdlog::logger> target(std::string_view name) {
  Hub& h = hub();
  std::lock_guard lock(h.state_mutex);
  return logger_locked(h, name);
}

}  // namespace

bool enabled(std::string_view target_name, Level level) {
  if (level < hub().least.load(std::memory_order_relaxed)) return false;
  return target(target_name)->should_log(level);
}

void emit(std::string_view target_name, Level level, std::string_view message, const nlohmann::ordered_json& fields,
          About about) {
  if (level < hub().least.load(std::memory_order_relaxed)) return;
  const auto logger = target(target_name);
  if (!logger->should_log(level)) return;
  struct Restore {
    ~Restore() {
      current_fields = nullptr;
      current_about = About::anyone;
    }
  } restore;
  current_fields = &fields;
  current_about = about;
  logger->log(spdlog::source_loc{}, level, spdlog::string_view_t(message.data(), message.size()));
}

// ---- Daily file

std::string daily_file_name(std::chrono::system_clock::time_point t) { return log_file_name(utc_date_text(t), 0); }

DailyFile::~DailyFile() { close(); }

void DailyFile::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

Result<void> DailyFile::open_for(std::chrono::system_clock::time_point t) {
  std::string day = utc_date_text(t);
  if (file_ && day == day_) return {};
  // A later run of the same day appends to the day's last part.
  const unsigned part = last_log_part(dir_, day);
  return open_part(std::move(day), part);
}

Result<void> DailyFile::open_part(std::string day, unsigned part) {
  const std::string name = log_file_name(day, part);
  const auto path = dir_ / name;
  std::FILE* opened = open_for_append(path);
  if (!opened) {
    return fail_os("log_file_open", std::error_code(errno, std::system_category()), "open " + path_text(path));
  }
  close();
  file_ = opened;
  day_ = std::move(day);
  part_ = part;
  std::error_code ignored;
  size_ = std::filesystem::file_size(path, ignored);
  if (ignored) size_ = 0;
  remove_oldest_logs(dir_, name, total_bytes_ - std::min(total_bytes_, part_bytes()));
  return {};
}

std::uintmax_t DailyFile::part_bytes() const { return std::max<std::uintmax_t>(total_bytes_ / 4, 1); }

void DailyFile::write(const Line& line) {
  // Lines from several threads arrive slightly out of order around midnight; only a later day moves on.
  if (!file_ || utc_date_text(line.time) > day_) {
    if (!open_for(line.time)) return;
  }
  if (size_ > 0 && size_ + line.text.size() > part_bytes()) {
    if (!open_part(day_, part_ + 1)) return;
  }
  size_ += std::fwrite(line.text.data(), 1, line.text.size(), file_);
}

void DailyFile::flush() {
  if (file_) std::fflush(file_);
}

// ---- Line queue

LineQueue::LineQueue(std::size_t capacity, WriteBatch write_batch)
    : capacity_(capacity), write_batch_(std::move(write_batch)) {
  writer_ = spawn_named("tovix-log-writer", [this] { run(); });
}

LineQueue::~LineQueue() { close(); }

bool LineQueue::offer(Line line) {
  bool was_empty;
  {
    std::lock_guard lock(queue_mutex_);
    if (closing_ || queue_.size() >= capacity_) {
      ++dropped_;
      return false;
    }
    was_empty = queue_.empty();
    queue_.push_back(std::move(line));
  }
  // The writer only waits on an empty queue.
  if (was_empty) changed_.notify_one();
  return true;
}

bool LineQueue::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(queue_mutex_);
  return drained_.wait_for(lock, timeout, [&] { return queue_.empty() && !writing_; });
}

void LineQueue::close() {
  {
    std::lock_guard lock(queue_mutex_);
    closing_ = true;
  }
  changed_.notify_one();
  if (writer_.joinable() && writer_.get_id() != std::this_thread::get_id()) writer_.join();
}

std::uint64_t LineQueue::dropped() const {
  std::lock_guard lock(queue_mutex_);
  return dropped_;
}

void LineQueue::run() {
  std::vector<Line> batch;
  while (true) {
    {
      std::unique_lock lock(queue_mutex_);
      changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
      if (queue_.empty()) return;  // closing, and everything is written
      batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
      queue_.clear();
      writing_ = true;
    }
    write_batch_(batch);
    batch.clear();
    {
      std::lock_guard lock(queue_mutex_);
      writing_ = false;
      if (!queue_.empty()) continue;
    }
    drained_.notify_all();
  }
}

}  // namespace tovix::log
