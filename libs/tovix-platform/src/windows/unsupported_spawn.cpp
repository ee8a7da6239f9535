// The spawn's request is POSIX's (descriptors, process groups, signals); Windows programs are started through the
// process runner, and the shell's browser and opener have their own Windows facilities. Here it starts nothing.

#include "tovix/platform/spawn.hpp"

namespace tovix::platform {

Result<Spawned> spawn(const SpawnRequest&) {
  return fail("spawn_failed", "starting a program with descriptors handed over is not supported on this platform");
}

Result<int> wait_for_exit(pid_t) { return fail("wait_failed", "no program was started on this platform"); }

void wait_for_end(pid_t) {}

void reap_in_background(pid_t) {}

}  // namespace tovix::platform
