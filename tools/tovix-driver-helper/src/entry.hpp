#pragma once
// The process entry of the helper: logging, command line, dispatch, and the one answer on the response file
// and standard output.

namespace tovix::driver_helper {

struct EntryOptions {
  // Whether TOVIX_DRIVER_STORE_TOOL may name the driver-store tool. On Linux pkexec clears the environment of an
  // elevated run, so only a direct run sees it; a Windows run elevated through "runas" keeps the variables the user
  // keeps (HKCU\Environment), where any program of the user could name its own tool for the next elevated run.
  // So the helper shipped for Windows never reads it, and only the tests' build of it does.
  bool driver_store_tool_from_environment = true;
};

int main_entry(int argc, char** argv, EntryOptions options = {});

}  // namespace tovix::driver_helper
