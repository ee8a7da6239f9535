#include "app/app_context.hpp"

#include "app/app_paths.hpp"
#include "tovix-ui-assets.hpp"

namespace tovix_lib {

tovix::shell::WindowSettings main_window_settings() {
  tovix::shell::WindowSettings w;
  w.label = std::string(kMainWindowLabel);
  w.page = "index.html";
  w.title = "Tovix";
  w.size = {1280, 820};
  w.min_size = tovix::shell::LogicalSize{1200, 680};
  w.max_size = std::nullopt;
  w.drag_drop = false;  // drops reach the page as ordinary drag events
  w.centered = true;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.focused = true;
  w.visible = false;      // the page shows its window once its script runs
  w.decorations = false;  // the page draws its own title bar
  w.theme = tovix::shell::Theme::dark;
  w.background = tovix::shell::Rgba{14, 15, 18, 255};  // the splash colour, so no white flash precedes the page
  return w;
}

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
  };
}

}  // namespace tovix_lib
