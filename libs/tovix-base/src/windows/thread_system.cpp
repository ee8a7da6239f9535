#include <windows.h>

#include "tovix/base/named_thread.hpp"
#include "tovix/base/win32_text.hpp"

namespace tovix {
namespace {

// Thread descriptions came with Windows 10 1607; the import library of this compiler does not name them yet.
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

template <class Function>
Function kernel32_function(const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

}  // namespace

// Windows has no fair-scheduler slice to ask for.
bool ask_short_fair_slice(int) { return false; }

void set_current_thread_name(const std::string& name) {
  // The same cut name on every system, so that logs read alike.
  static const auto set = kernel32_function<SetDescription>("SetThreadDescription");
  if (set != nullptr) set(GetCurrentThread(), win32::wide(system_thread_name(name)).c_str());
}

std::string current_thread_name() {
  static const auto get = kernel32_function<GetDescription>("GetThreadDescription");
  PWSTR description = nullptr;
  if (get == nullptr || FAILED(get(GetCurrentThread(), &description))) return {};
  std::string name = win32::utf8(description);
  LocalFree(description);
  return name;
}

ThreadPriority raise_current_thread_priority() {
  // A real-time priority class, or a time-critical thread, was given from outside: kept.
  if (GetPriorityClass(GetCurrentProcess()) == REALTIME_PRIORITY_CLASS) return ThreadPriority::realtime;
  const int current = GetThreadPriority(GetCurrentThread());
  if (current >= THREAD_PRIORITY_TIME_CRITICAL) return ThreadPriority::realtime;
  // Above ordinary threads, still shared with them: what a lower nice value is on Linux. Any user may ask it.
  if (current >= THREAD_PRIORITY_HIGHEST) return ThreadPriority::nice;
  return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST) ? ThreadPriority::nice : ThreadPriority::normal;
}

}  // namespace tovix
