#pragma once
// The way the program's own threads (the engine's outputs, the flasher's reader) reach the shell. The exit path
// cuts it before the shell is torn down: once detach() has returned, no call through the link touches the shell,
// so a thread that is still running then finds the link empty instead of a freed shell.

#include <shared_mutex>

#include "tovix/shell/shell.hpp"

namespace tovix_lib {

class ShellLink {
 public:
  explicit ShellLink(tovix::shell::Shell* shell = nullptr) : shell_(shell) {}
  ShellLink(const ShellLink&) = delete;
  ShellLink& operator=(const ShellLink&) = delete;

  void attach(tovix::shell::Shell& shell);
  // Waits for the calls in flight, then empties the link for good.
  void detach();

  // Runs `use` with the shell while the link holds one; false once it is cut. `use` must not call back into the
  // link.
  template <class F>
  bool with(F&& use) {
    std::shared_lock lock(lock_);
    if (shell_ == nullptr) return false;
    use(*shell_);
    return true;
  }

 private:
  std::shared_mutex lock_;  // guards shell_; held shared by each call through the link
  tovix::shell::Shell* shell_;
};

// The program's link (kept in ProgramState); a shell without the program's state (a test's) gets a link of its own that
// is never cut.
std::shared_ptr<ShellLink> shell_link_of(tovix::shell::Shell& shell);

}  // namespace tovix_lib
