/*
 * Waits on a thread of its own, then looks at the main window and shows it if it is still hidden.
 * The constructor starts the thread, which stores its single result in the atomic outcome_ for
 * others to read. The destructor goes through stop(), which joins, so the thread cannot outlive
 * the object it uses.
 */
#include "app/boot_watchdog.hpp"

#include "tovix/base/log.hpp"
#include "tovix/base/named_thread.hpp"

namespace tovix_lib {

BootWatchdog::BootWatchdog(std::shared_ptr<ShellLink> link, std::shared_ptr<const tovix::Clock> clock,
                           std::chrono::milliseconds delay, const tovix::ThreadStarter& spawn)
    : link_(std::move(link)),
      thread_(tovix::or_spawn_named(spawn)("tovix-boot-watch",
                                           [this, clock = std::move(clock), delay, stop = stop_.get_token()] {
                                             if (!clock->wait_for(delay, stop)) return outcome_.store(Outcome::stopped);
                                             check();
                                           })) {}

BootWatchdog::~BootWatchdog() { stop(); }

void BootWatchdog::stop() {
  // After the first join the thread is no longer joinable, which makes a second call do nothing.
  if (!thread_.joinable()) return;
  stop_.request_stop();
  thread_.join();
}

void BootWatchdog::check() {
  // Stays no_window if the link never runs the callback.
  Outcome outcome = Outcome::no_window;
  link_->with([&](tovix::shell::Shell& shell) {
    auto window = shell.window("main");
    if (!window) return;
    auto visible = window->is_visible();
    if (!visible) return;  // gone meanwhile
    if (*visible) {
      outcome = Outcome::shown;
      return;
    }
    tovix::log::emit("tovix_lib", tovix::log::Level::warn, "boot: frontend never revealed window; forcing show", {});
    (void)window->show();
    outcome = Outcome::forced;
  });
  outcome_.store(outcome);
}

}  // namespace tovix_lib
