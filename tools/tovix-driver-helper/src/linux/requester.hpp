#pragma once
// Whom an elevated run (root, through pkexec) works for: the rules of the safe file operations on Linux.

#include <sys/types.h>

namespace tovix::driver_helper {

struct Requester {
  bool elevated = false;  // running as root
  uid_t uid = 0;          // the user who asked: pkexec's PKEXEC_UID in an elevated run, else the real user

  static Requester of_this_process();
};

}  // namespace tovix::driver_helper
