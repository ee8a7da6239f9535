// Test support, preloaded into the program: while the file $TOVIX_LIBUSB_THREADS_REFUSED_WHILE exists, every thread
// that libusb itself starts (its event thread, at libusb_init) is refused as a system out of threads refuses it
// (EAGAIN); every other thread starts. A C file, so that the test program's own sources never take it in.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*create_function)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Whether libusb is among the nearest callers: a sanitizer's own pthread_create may stand between.
static int called_from_libusb(void) {
  void* frames[6];
  const int count = backtrace(frames, 6);
  for (int i = 1; i < count; ++i) {
    Dl_info caller;
    if (dladdr(frames[i], &caller) != 0 && caller.dli_fname != NULL && strstr(caller.dli_fname, "libusb-1.0") != NULL)
      return 1;
  }
  return 0;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*), void* argument) {
  static create_function real_create;
  if (real_create == NULL) real_create = (create_function)dlsym(RTLD_NEXT, "pthread_create");
  const char* refused_while = getenv("TOVIX_LIBUSB_THREADS_REFUSED_WHILE");
  if (refused_while != NULL && access(refused_while, F_OK) == 0 && called_from_libusb()) return EAGAIN;
  return real_create(thread, attributes, body, argument);
}
