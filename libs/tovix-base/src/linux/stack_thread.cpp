/*
 * Runs a callable on a new thread with a chosen stack size and returns when it has ended.
 */
#include "tovix/base/stack_thread.hpp"

#include <pthread.h>

namespace tovix {

bool run_with_stack(std::size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, bytes);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  const bool started = pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&work)) == 0;
  pthread_attr_destroy(&attributes);
  // False means that work never ran.
  if (!started) return false;
  // The thread holds only a pointer to work, so the caller must not return before it ends.
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace tovix
