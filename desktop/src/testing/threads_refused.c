// Test support, preloaded into the program: the first $TOVIX_THREADS_ALLOWED threads the process starts are
// started, every later one is refused as a system out of threads refuses it (EAGAIN), as under a limit on the
// user's processes. A C file, so that the test program's own sources never take it in.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>

typedef int (*create_function)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static atomic_long started;

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*), void* argument) {
  static create_function real_create;
  if (real_create == NULL) real_create = (create_function)dlsym(RTLD_NEXT, "pthread_create");
  const char* allowed = getenv("TOVIX_THREADS_ALLOWED");
  if (allowed != NULL && atomic_fetch_add(&started, 1) >= atol(allowed)) return EAGAIN;
  return real_create(thread, attributes, body, argument);
}
