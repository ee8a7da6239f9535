/*
 * Assembles the description the shell starts from: identity, main window, capability and embedded
 * pages.
 */
#include "app/app_context.hpp"

#include "command/app_paths.hpp"
#include "app/main_window.hpp"
#include "tovix-ui-assets.hpp"

namespace tovix_lib {

// The labels are plain text: "main" repeats kMainWindowLabel, so both must change together, and a
// window with another label is not covered by this capability.
tovix::shell::Capability app_capability() {
  return {
      .identifier = "main-capability",
      .windows = {"main", "mapping", "native-probe"},
      .permissions = {"core:default", "opener:allow-open-url", "opener:allow-open-path",
                      "opener:allow-reveal-item-in-dir", "path:allow-app-data-dir"},
  };
}

tovix::shell::AppContext generate_context() {
  return {
      .product_name = std::string(kProductName),
      .version = std::string(kAppVersion),
      .identifier = kAppIdentifier,
      .windows = {main_window_settings()},
      .capabilities = {app_capability()},
      .assets = &ui_assets(),
      .page_head = {},  // set by the program, which knows its folders
  };
}

}  // namespace tovix_lib
