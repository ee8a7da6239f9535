#include "tovix/platform/precise_sleep.hpp"

#include <windows.h>
#include <timeapi.h>

#include <algorithm>

namespace tovix::platform {

namespace {

// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION (Windows 10 1803), which the mingw-w64 headers of Debian 12 do not name.
constexpr DWORD kHighResolutionTimer = 0x00000002;

// The timer's due time is relative (negative) in 100 ns units; a wake already past is due at once.
LARGE_INTEGER due_in(std::chrono::steady_clock::time_point wake) {
  const auto left = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
      wake - std::chrono::steady_clock::now());
  LARGE_INTEGER due{};
  due.QuadPart = -std::max<std::int64_t>(left.count(), 0);
  return due;
}

}  // namespace

PreciseSleeper::PreciseSleeper() {
  // The system timer at 1 ms, so that a sleep without the high-resolution timer is late by a millisecond at most.
  (void)timeBeginPeriod(1);
  // Ahead of the ordinary threads, so that a woken tick does not wait for a core; it spins only the last tens of
  // microseconds of each tick, so it cannot hold one.
  (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
  // Where the system has no high-resolution timer (before Windows 10 1803): an ordinary one, at the 1 ms period.
  if (timer == nullptr) timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  timer_ = reinterpret_cast<std::intptr_t>(timer);
}

PreciseSleeper::~PreciseSleeper() {
  if (timer_ != 0) CloseHandle(reinterpret_cast<HANDLE>(timer_));
  (void)timeEndPeriod(1);
}

void PreciseSleeper::sleep_until(std::chrono::steady_clock::time_point wake) const {
  HANDLE timer = reinterpret_cast<HANDLE>(timer_);
  while (std::chrono::steady_clock::now() < wake) {
    const LARGE_INTEGER due = due_in(wake);
    if (timer == nullptr || !SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
      Sleep(static_cast<DWORD>(-due.QuadPart / 10'000));
      return;
    }
    (void)WaitForSingleObject(timer, INFINITE);
  }
}

std::optional<std::chrono::nanoseconds> thread_cpu_time() {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return std::nullopt;
  const auto count = [](const FILETIME& t) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  };
  return std::chrono::nanoseconds((count(kernel) + count(user)) * 100);
}

}  // namespace tovix::platform
