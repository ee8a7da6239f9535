// The DevTools pipe on Windows: two named pipes of our own, each with one instance that only this machine may open,
// our ends overlapped (a read that waits for a deadline can be called off), the child's ends plain handles, as
// Chromium reads and writes them.

#include <windows.h>

#include <array>
#include <atomic>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "launcher/devtools_pipe_ends.hpp"
#include "launcher/windows/browser_output.hpp"
#include "server/system_random.hpp"
#include "tovix/base/win32_text.hpp"

namespace tovix::shell {
namespace {

HANDLE handle_of(PipeEnd end) { return reinterpret_cast<HANDLE>(end); }
PipeEnd end_of(HANDLE handle) { return reinterpret_cast<PipeEnd>(handle); }

void close_end(PipeEnd& end) {
  if (end != kNoPipeEnd) ::CloseHandle(handle_of(std::exchange(end, kNoPipeEnd)));
}

// A name nobody can take first: the instance is the first and only one, and the name is drawn.
Result<std::wstring> pipe_name(const char* direction) {
  static std::atomic<unsigned> made{0};
  std::array<unsigned char, 8> drawn{};
  if (auto filled = fill_from_system_random(drawn); !filled) return std::unexpected(filled.error());
  std::uint64_t tag = 0;
  for (unsigned char byte : drawn) tag = tag << 8 | byte;
  return win32::wide(
      fmt::format(R"(\\.\pipe\tovix-devtools-{}-{}-{}-{:016x})", ::GetCurrentProcessId(), ++made, direction, tag));
}

// Our end (`ours`: PIPE_ACCESS_OUTBOUND or _INBOUND) and the child's, opened at once, so no one else can.
Result<std::pair<PipeEnd, PipeEnd>> make_one(const char* direction, DWORD ours, DWORD childs_access) {
  auto name = pipe_name(direction);
  if (!name) return std::unexpected(name.error());
  HANDLE our_end = ::CreateNamedPipeW(name->c_str(), ours | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                      1 << 16, 1 << 16, 0, nullptr);
  if (our_end == INVALID_HANDLE_VALUE)
    return fail("window_host_failed", "cannot make the DevTools pipe: " + win32::system_message(::GetLastError()));
  HANDLE child_end = ::CreateFileW(name->c_str(), childs_access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (child_end == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(our_end);
    return fail("window_host_failed", "cannot make the DevTools pipe: " + win32::system_message(error));
  }
  return std::pair{end_of(our_end), end_of(child_end)};
}

// One overlapped transfer on `end`, waited for until `deadline`; none when it passed first (the transfer is then
// called off).
template <typename Start>
std::optional<DWORD> transfer(HANDLE end, Clock::time_point deadline, Start start) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (overlapped.hEvent == nullptr) return 0;
  DWORD done = 0;
  if (!start(&overlapped) && ::GetLastError() != ERROR_IO_PENDING) {
    ::CloseHandle(overlapped.hEvent);
    return 0;
  }
  for (;;) {
    DWORD wait_ms = INFINITE;
    if (deadline != Clock::time_point::max()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - tovix::system_clock().now()).count();
      wait_ms = left <= 0 ? 0 : DWORD(std::min<long long>(left, 60'000));
    }
    if (::WaitForSingleObject(overlapped.hEvent, wait_ms) == WAIT_OBJECT_0) break;
    if (wait_ms == INFINITE || tovix::system_clock().now() < deadline) continue;
    ::CancelIoEx(end, &overlapped);
    const bool got = ::GetOverlappedResult(end, &overlapped, &done, TRUE) && done > 0;
    ::CloseHandle(overlapped.hEvent);
    if (got) return done;
    return std::nullopt;
  }
  const bool ok = ::GetOverlappedResult(end, &overlapped, &done, FALSE);
  ::CloseHandle(overlapped.hEvent);
  return ok ? done : 0;
}

}  // namespace

std::optional<std::size_t> read_from_browser(PipeEnd from_browser, char* into, std::size_t size,
                                             Clock::time_point deadline) {
  const HANDLE end = handle_of(from_browser);
  auto read = transfer(end, deadline, [&](OVERLAPPED* overlapped) {
    return ::ReadFile(end, into, DWORD(std::min<std::size_t>(size, 1 << 20)), nullptr, overlapped);
  });
  if (!read) return std::nullopt;
  return std::size_t(*read);
}

bool write_to_browser(PipeEnd to_browser, std::string_view bytes) {
  const HANDLE end = handle_of(to_browser);
  while (!bytes.empty()) {
    auto written = transfer(end, Clock::time_point::max(), [&](OVERLAPPED* overlapped) {
      return ::WriteFile(end, bytes.data(), DWORD(std::min<std::size_t>(bytes.size(), 1 << 20)), nullptr, overlapped);
    });
    if (!written || *written == 0) return false;
    bytes.remove_prefix(*written);
  }
  return true;
}

Result<DevToolsPipe> make_devtools_pipe() {
  auto in = make_one("in", PIPE_ACCESS_OUTBOUND, GENERIC_READ);
  if (!in) return std::unexpected(in.error());
  auto out = make_one("out", PIPE_ACCESS_INBOUND, GENERIC_WRITE);
  if (!out) {
    ::CloseHandle(handle_of(in->first));
    ::CloseHandle(handle_of(in->second));
    return std::unexpected(out.error());
  }
  return DevToolsPipe{
      .to_browser = in->first, .from_browser = out->first, .child_in = in->second, .child_out = out->second};
}

Result<std::pair<PipeEnd, PipeEnd>> make_output_pipe() {
  return make_one("output", PIPE_ACCESS_INBOUND, GENERIC_WRITE);
}

void close_child_ends(DevToolsPipe& pipe) {
  close_end(pipe.child_in);
  close_end(pipe.child_out);
}

void close_our_ends(DevToolsPipe& pipe) {
  close_end(pipe.to_browser);
  close_end(pipe.from_browser);
}

}  // namespace tovix::shell
