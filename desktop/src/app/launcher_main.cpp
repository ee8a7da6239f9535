// `tovix` as the user starts it. The program's libraries take longer to load than anything else it does before
// its window can open, and the browser is by far the slowest part of a start: so this small launcher, which
// loads next to nothing, starts the main window's browser first and then becomes the program (exec: the same
// process, which takes the window over).

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "command/app_paths.hpp"
#include "app/main_window.hpp"
#include "app/single_copy.hpp"
#include "tovix/base/program_dir.hpp"

namespace {

// The program lies beside the launcher.
std::string program_path() { return (tovix::program_dir().value_or(".") / "tovix-program").string(); }

}  // namespace

int main(int argc, char** argv) {
  // Only a start without arguments opens a window; when the browser cannot start here, the program tries itself
  // and reports why. A copy already running is asked first, before a second browser opens on the same profile.
  if (argc == 1) {
    const auto app_data = tovix_lib::app_data_dir(tovix_lib::process_env());
    std::unique_ptr<tovix::platform::InstancePlace> place;
    if (auto ended = tovix_lib::claim_or_hand_over(app_data, place)) return *ended;
    if (place) place.release()->keep_through_exec();  // the program's own claim finds it its own
    (void)tovix_lib::open_main_window_across_exec(tovix_lib::main_window_settings(), app_data);
  }
  const std::string program = program_path();
  ::execv(program.c_str(), argv);
  std::fprintf(stderr, "tovix: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
  return 127;
}
