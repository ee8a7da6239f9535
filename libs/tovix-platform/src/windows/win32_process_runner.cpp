// The process runner on CreateProcessW: an explicit path (never looked up on the search path), the arguments quoted
// as the C runtime splits them again, NUL as standard input and a pipe for each output. Only the two pipes' write
// ends are handed to the child, so it inherits nothing else of ours. Each output is read by a thread of its own and
// the exit is waited for by a third; all three report to run()'s thread, which alone calls the request's hooks, so a
// child that fills one pipe while we wait on the other cannot stall the run, and one that closes its outputs but
// keeps running still meets the deadline.

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "tovix/base/clock.hpp"
#include "tovix/base/win32_text.hpp"
#include "executable_path.hpp"
#include "tovix/platform/process_runner.hpp"

namespace tovix::platform {
namespace {

std::unexpected<Error> fail_win32(std::string code, DWORD error) {
  return std::unexpected(Error{std::move(code),
                               fmt::format("{} (os error {})", tovix::win32::system_message(error), error),
                               static_cast<int>(error)});
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    reset();
    handle_ = std::exchange(other.handle_, nullptr);
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return handle_; }
  void reset() {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// One argument as CommandLineToArgvW and the C runtime read it back: quoted when it is empty or holds a blank or a
// quote, backslashes doubled where they stand before a quote.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring command_line(const ProcessRequest& request) {
  std::wstring line;
  append_quoted(line, request.executable.wstring());
  for (const auto& argument : request.arguments) {
    line += L' ';
    append_quoted(line, tovix::win32::wide(argument));
  }
  return line;
}

std::wstring upper(std::wstring text) {
  CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// Our environment with the request's changes (names compare without case, as Windows has them), as the block
// CreateProcessW takes: sorted by name, each entry ended by a NUL, the block by another.
std::wstring environment_block(const ProcessRequest& request) {
  std::vector<std::wstring> entries;
  std::vector<std::wstring> changed;
  for (const auto& [name, value] : request.environment) changed.push_back(upper(tovix::win32::wide(name)));
  if (wchar_t* ours = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = ours; *entry != L'\0'; entry += wcslen(entry) + 1) {
      const std::wstring_view text = entry;
      // A leading '=' belongs to the value's hidden per-drive folders ("=C:=C:\\..."), not to a name.
      const std::size_t equals = text.find(L'=', 1);
      const std::wstring name = upper(std::wstring(text.substr(0, equals)));
      if (std::find(changed.begin(), changed.end(), name) == changed.end()) entries.emplace_back(text);
    }
    FreeEnvironmentStringsW(ours);
  }
  for (const auto& [name, value] : request.environment) {
    if (value) entries.push_back(tovix::win32::wide(name) + L"=" + tovix::win32::wide(*value));
  }
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& entry : entries) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// What the readers and the exit's waiter tell run()'s thread.
struct Reports {
  struct Piece {
    int stream;         // 0 standard output, 1 standard error
    std::string bytes;  // empty: the stream ended
  };
  std::mutex reports_mutex;
  std::condition_variable arrived;
  std::deque<Piece> pieces;
  bool exited = false;
};

// Reads one pipe to its end. It may outlive the run (a grandchild holding the pipe open past a deadline): it holds
// the reports and the pipe itself.
void read_to_end(std::shared_ptr<Reports> reports, std::shared_ptr<Handle> pipe, int stream) {
  for (;;) {
    char buffer[16 * 1024];
    DWORD got = 0;
    const bool read = ReadFile(pipe->get(), buffer, sizeof buffer, &got, nullptr);
    std::lock_guard held(reports->reports_mutex);
    if (!read || got == 0) {
      reports->pieces.push_back({stream, {}});
      reports->arrived.notify_all();
      return;
    }
    reports->pieces.push_back({stream, std::string(buffer, got)});
    reports->arrived.notify_all();
  }
}

void wait_for_exit_of(std::shared_ptr<Reports> reports, std::shared_ptr<Handle> process) {
  WaitForSingleObject(process->get(), INFINITE);
  std::lock_guard held(reports->reports_mutex);
  reports->exited = true;
  reports->arrived.notify_all();
}

enum class Drained { ended, timed_out, too_large };

class Win32ProcessRunner final : public ProcessRunner {
 public:
  Result<ProcessOutcome> run(const ProcessRequest& request) override {
    if (auto checked = require_absolute_executable(request); !checked) return std::unexpected(checked.error());
    if (request.detached) return start_detached(request);

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &inheritable, 0)) return fail_win32("spawn_failed", GetLastError());
    auto out_reader = std::make_shared<Handle>(out_read);
    Handle out_child(out_write);
    if (!CreatePipe(&err_read, &err_write, &inheritable, 0)) return fail_win32("spawn_failed", GetLastError());
    auto err_reader = std::make_shared<Handle>(err_read);
    Handle err_child(err_write);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    Handle nul(
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
    if (nul.get() == nullptr) return fail_win32("spawn_failed", GetLastError());

    auto started = start(request, {nul.get(), out_child.get(), err_child.get()}, 0);
    if (!started) return std::unexpected(started.error());
    auto process = std::make_shared<Handle>(std::move(*started));
    out_child.reset();
    err_child.reset();
    nul.reset();
    if (request.on_started) request.on_started(static_cast<int>(GetProcessId(process->get())));

    auto reports = std::make_shared<Reports>();
    try {
      std::thread(read_to_end, reports, out_reader, 0).detach();
      std::thread(read_to_end, reports, err_reader, 1).detach();
      std::thread(wait_for_exit_of, reports, process).detach();
    } catch (const std::system_error& e) {
      TerminateProcess(process->get(), 1);
      return fail("wait_failed", e.what());
    }

    ProcessOutcome outcome;
    const auto deadline = request.deadline ? std::optional(system_clock().now() + *request.deadline) : std::nullopt;
    const Drained drained = drain(*reports, request, outcome, deadline);
    if (drained != Drained::ended) {
      TerminateProcess(process->get(), 1);
      if (drained == Drained::timed_out) {
        return fail("process_timeout", fmt::format("{} did not finish within {} ms", request.executable.string(),
                                                   request.deadline->count()));
      }
      return fail("output_too_large",
                  fmt::format("{} wrote more than {} bytes", request.executable.string(), *request.output_limit));
    }
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process->get(), &exit_code)) return fail_win32("wait_failed", GetLastError());
    outcome.exit_code = static_cast<std::int32_t>(exit_code);
    return outcome;
  }

 private:
  struct Streams {
    HANDLE input, output, error;
  };

  // The process itself: the path as it stands, the request's environment and folder, and only `streams` inherited.
  static Result<Handle> start(const ProcessRequest& request, Streams streams, DWORD flags) {
    std::wstring line = command_line(request);
    std::wstring environment = environment_block(request);
    const std::wstring folder = request.working_directory ? request.working_directory->wstring() : std::wstring();

    HANDLE inherited[3] = {streams.input, streams.output, streams.error};
    const bool inherits = streams.input != nullptr;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<std::byte> attributes_space(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_space.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
      return fail_win32("spawn_failed", GetLastError());
    }
    if (inherits && !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                               sizeof inherited, nullptr, nullptr)) {
      const DWORD error = GetLastError();
      DeleteProcThreadAttributeList(attributes);
      return fail_win32("spawn_failed", error);
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = attributes;
    if (inherits) {
      startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
      startup.StartupInfo.hStdInput = streams.input;
      startup.StartupInfo.hStdOutput = streams.output;
      startup.StartupInfo.hStdError = streams.error;
    }
    PROCESS_INFORMATION created{};
    const bool made = CreateProcessW(
        request.executable.wstring().c_str(), line.data(), nullptr, nullptr, inherits,
        flags | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, environment.data(),
        folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &created);
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    if (!made) return fail_win32("spawn_failed", error);
    CloseHandle(created.hThread);
    return Handle(created.hProcess);
  }

  // A program that outlives us: no console or stream of ours, and its handle let go at once.
  static Result<ProcessOutcome> start_detached(const ProcessRequest& request) {
    auto started = start(request, {nullptr, nullptr, nullptr}, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP);
    if (!started) return std::unexpected(started.error());
    if (request.on_started) request.on_started(static_cast<int>(GetProcessId(started->get())));
    return ProcessOutcome{};
  }

  // Takes both outputs to their end and waits for the exit, within the deadline.
  static Drained drain(Reports& reports, const ProcessRequest& request, ProcessOutcome& outcome,
                       const std::optional<Clock::time_point>& deadline) {
    std::string* sinks[2] = {&outcome.stdout_bytes, &outcome.stderr_bytes};
    const std::function<void(std::string_view)>* streams[2] = {&request.on_stdout, &request.on_stderr};
    int open_count = 2;
    const bool timed = deadline.has_value();
    const Clock::time_point until = deadline.value_or(Clock::time_point{});
    std::unique_lock held(reports.reports_mutex);
    for (;;) {
      while (!reports.pieces.empty()) {
        Reports::Piece piece = std::move(reports.pieces.front());
        reports.pieces.pop_front();
        if (piece.bytes.empty()) {
          --open_count;
          continue;
        }
        if (*streams[piece.stream]) {
          held.unlock();
          (*streams[piece.stream])(piece.bytes);
          held.lock();
          continue;
        }
        std::string& sink = *sinks[piece.stream];
        if (request.output_limit && sink.size() + piece.bytes.size() > *request.output_limit) return Drained::too_large;
        sink += piece.bytes;
      }
      if (open_count == 0 && reports.exited) return Drained::ended;
      if (!timed) {
        reports.arrived.wait(held);
      } else if (reports.arrived.wait_until(held, until) == std::cv_status::timeout && reports.pieces.empty()) {
        if (!(open_count == 0 && reports.exited)) return Drained::timed_out;
      }
    }
  }
};

}  // namespace

std::unique_ptr<ProcessRunner> make_process_runner() { return std::make_unique<Win32ProcessRunner>(); }

}  // namespace tovix::platform
