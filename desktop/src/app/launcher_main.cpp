// `tovix` as the user starts it. The program's libraries take longer to load than anything else it does before
// its window can open, and the browser is by far the slowest part of a start: so this small launcher, which
// loads next to nothing, starts the main window's browser first and then becomes the program (exec: the same
// process, which takes the window over).

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "command/app_paths.hpp"
#include "app/main_window.hpp"
#include "tovix/base/program_dir.hpp"

namespace {

// The program lies beside the launcher.
std::string program_path() { return (tovix::program_dir().value_or(".") / "tovix-program").string(); }

}  // namespace

int main(int argc, char** argv) {
  // Only a start without arguments opens a window; when the browser cannot start here, the program tries itself
  // and reports why.
  if (argc == 1)
    (void)tovix_lib::open_main_window_across_exec(tovix_lib::main_window_settings(),
                                                  tovix_lib::app_data_dir(tovix_lib::process_env()));
  const std::string program = program_path();
  ::execv(program.c_str(), argv);
  std::fprintf(stderr, "tovix: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
  return 127;
}
