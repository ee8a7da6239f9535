#pragma once
// The shell's "path" plug-in: tells a page where the program's folders are, so a view can open them through the
// URL opener. Only folders the program itself uses are named; a page cannot ask for any other.

#include "command/app_paths.hpp"
#include "tovix/shell/plugin.hpp"

namespace tovix_lib {

// "app_data_dir": the roaming application-data folder named after the identifier, as a JSON text; rejects with
// "app_data_unavailable" when none is known.
tovix::shell::Plugin make_path_plugin(EnvLookup env);

}  // namespace tovix_lib
