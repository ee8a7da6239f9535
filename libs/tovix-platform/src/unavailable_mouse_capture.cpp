/*
 * Stands in for mouse capture where none can be had. Calls that need a real backend return the one
 * error given at construction, so the caller learns the reason wherever it first asks. Releasing
 * the clip and unregistering the mouse succeed, and plain queries answer zero, none or false.
 */
#include "tovix/platform/mouse_capture.hpp"

namespace tovix::platform {
namespace {

class UnavailableBackend final : public CaptureBackend {
 public:
  explicit UnavailableBackend(Error why) : why_(std::move(why)) {}

  Result<void> clip_cursor(const ScreenRect* rect, ClipHold) override {
    // Without a rect there is nothing to clip, so this succeeds; an actual rect gets the error.
    if (rect == nullptr) return {};
    return std::unexpected(why_);
  }
  Result<ScreenRect> clip_in_force() override { return std::unexpected(why_); }
  HoldSeen hold_seen() override { return HoldSeen::none; }
  Result<ScreenPoint> cursor_pos() override { return std::unexpected(why_); }
  Result<void> warp_cursor(ScreenPoint) override { return std::unexpected(why_); }
  NativeWindow foreground_window() override { return 0; }
  Result<ScreenRect> client_rect_on_screen(NativeWindow) override { return std::unexpected(why_); }
  std::uint32_t dpi_for_window(NativeWindow) override { return 0; }
  Result<std::unique_ptr<RawInputWindow>> create_raw_input_window() override { return std::unexpected(why_); }
  Result<void> post_close(NativeWindow) override { return std::unexpected(why_); }
  Result<void> unregister_mouse(NativeWindow) override { return {}; }
  bool pointer_grabbed_elsewhere() override { return false; }
  Result<NativeWindow> find_window_by_class_suffix(const std::string&) override { return std::unexpected(why_); }

 private:
  // Copied into each failing result, never moved out, so that later calls can still report it.
  Error why_;
};

}  // namespace

std::unique_ptr<CaptureBackend> make_unavailable_capture_backend(Error why) {
  return std::make_unique<UnavailableBackend>(std::move(why));
}

}  // namespace tovix::platform
