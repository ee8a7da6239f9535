#include "tovix/base/stack_thread.hpp"

#include <windows.h>

namespace tovix {

bool run_with_stack(std::size_t bytes, const std::function<void()>& work) {
  auto body = [](void* arg) -> DWORD {
    (*static_cast<const std::function<void()>*>(arg))();
    return 0;
  };
  // The size is the stack's reserve, as a program's own main thread has it; pages are committed as it grows.
  HANDLE thread = CreateThread(nullptr, bytes, body, const_cast<std::function<void()>*>(&work),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
}

}  // namespace tovix
