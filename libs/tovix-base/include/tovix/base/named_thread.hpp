#pragma once
// Threads with names that show in `ps` and in debuggers. The body runs inside a catch-all so that one failing
// thread never ends the process; what it threw is logged under the thread's name.

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace tovix {

// The name the system is given: Linux keeps at most 15 bytes, so a longer name is cut, keeping a trailing
// "-<number>" whole ("mapping-native-rawinput-12" becomes "mapping-nati-12"), dropping a dash left before it.
std::string system_thread_name(const std::string& name);
void set_current_thread_name(const std::string& name);

// The current thread's name as the system holds it.
std::string current_thread_name();

// What a thread on the way from a key to the phone got when it asked to run ahead of ordinary ones.
enum class ThreadPriority {
  normal,    // the system allowed nothing: the thread runs as it was
  nice,      // a lower nice value (kLatencyNice): ahead of ordinary threads, still shared with them
  realtime,  // real-time scheduling given to the thread from outside, kept as it is
};

// "normal", "nice", "realtime": the word the start-up log lines carry.
std::string_view priority_name(ThreadPriority priority);

inline constexpr int kLatencyNice = -10;
// Above the browser the program starts (which gets at most kBrowserRealtimePriority), so the program's own
// threads take a report from the page the moment it is there.
inline constexpr int kHotThreadRealtimePriority = 20;
inline constexpr int kBrowserRealtimePriority = 10;

// Asks the system to run the calling thread ahead of ordinary ones, for the few threads on the way from a key to
// the phone, whose every wake-up waits for a free core on a busy machine: the nice value kLatencyNice where the
// system allows it (CAP_SYS_NICE or RLIMIT_NICE), and the short fair-scheduler slice (ask_short_fair_slice) in
// any case. Only the calling thread changes, and a thread already further ahead is never moved back.
ThreadPriority raise_current_thread_priority();

// The fair scheduler (Linux 6.12 and later) lets a waking thread preempt the running one at once only when the
// slice it asked for is shorter; otherwise it waits until the running task has used its own slice (about 3 ms on
// eight cores), whatever their nice values. Asks the shortest slice the kernel grants (100 µs) for thread `tid`
// (0: the calling thread), keeping its policy and nice value; any user may ask it for its own threads. False where
// the system refuses it or has no such slice.
bool ask_short_fair_slice(int tid = 0);

// Starts `body` on a new thread called `name`. The returned thread is joinable.
std::thread spawn_named(std::string name, std::function<void()> body);

}  // namespace tovix
