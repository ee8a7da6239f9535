/*
 * Sets and clears the shell pointer under the exclusive lock, which waits for running with() calls
 * to finish.
 */
#include "command/shell_link.hpp"

#include <mutex>

#include "command/program_state.hpp"

namespace tovix_lib {

void ShellLink::attach(tovix::shell::Shell& shell) {
  std::unique_lock lock(lock_);
  shell_ = &shell;
}

void ShellLink::detach() {
  std::unique_lock lock(lock_);
  shell_ = nullptr;
}

std::shared_ptr<ShellLink> shell_link_of(tovix::shell::Shell& shell) {
  if (auto* program = shell.state<ProgramState>(); program != nullptr && program->shell_link)
    return program->shell_link;
  // Each such call makes a separate link.
  return std::make_shared<ShellLink>(&shell);
}

}  // namespace tovix_lib
