#pragma once
// Threads with names that show in `ps` and in debuggers. The body runs inside a catch-all so that one failing
// thread never ends the process; what it threw is logged under the thread's name.

#include <functional>
#include <string>
#include <thread>

namespace tovix {

// The name the system is given: Linux keeps at most 15 bytes, so a longer name is cut, keeping a trailing
// "-<number>" whole ("mapping-native-rawinput-12" becomes "mapping-nati-12"), dropping a dash left before it.
std::string system_thread_name(const std::string& name);
void set_current_thread_name(const std::string& name);

// The current thread's name as the system holds it.
std::string current_thread_name();

// Asks the system to run the calling thread ahead of ordinary ones (a lower nice value): for the few threads on the
// way from a key to the phone, whose every wake-up waits for a free core on a busy machine. False, and the thread
// left as it was, when the system does not allow it.
bool raise_current_thread_priority();

// Starts `body` on a new thread called `name`. The returned thread is joinable.
std::thread spawn_named(std::string name, std::function<void()> body);

}  // namespace tovix
