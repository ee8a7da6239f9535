#pragma once
// The boot watchdog: the main window's page shows its window as soon as its script runs; when it has not done so
// some seconds after set-up (the page never loaded, or its script never ran), the watchdog shows the window itself,
// so that the program never runs without a window to see.

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>
#include <thread>

#include "command/shell_link.hpp"
#include "tovix/base/clock.hpp"
#include "tovix/base/thread_starter.hpp"

namespace tovix_lib {

class BootWatchdog {
 public:
  static constexpr std::chrono::milliseconds kDelay{8000};

  enum class Outcome {
    waiting,    // the delay has not passed
    stopped,    // stopped before the delay passed
    no_window,  // the main window is gone (or the link is cut)
    shown,      // the page had shown its window: nothing to do
    forced,     // the watchdog showed the window
  };

  // Starts the check on a thread of its own (through `spawn`; empty: tovix::spawn_named): after `delay` on `clock`,
  // the window "main" through `link`. Throws std::system_error when the system refuses the thread.
  BootWatchdog(std::shared_ptr<ShellLink> link, std::shared_ptr<const tovix::Clock> clock,
               std::chrono::milliseconds delay = kDelay, const tovix::ThreadStarter& spawn = {});
  ~BootWatchdog();  // stops
  BootWatchdog(const BootWatchdog&) = delete;
  BootWatchdog& operator=(const BootWatchdog&) = delete;

  // Cuts the wait short and joins the thread. Safe to call twice.
  void stop();
  Outcome outcome() const { return outcome_.load(); }

 private:
  void check();

  std::shared_ptr<ShellLink> link_;
  std::atomic<Outcome> outcome_{Outcome::waiting};
  std::stop_source stop_;
  std::thread thread_;  // last: it uses everything above
};

}  // namespace tovix_lib
