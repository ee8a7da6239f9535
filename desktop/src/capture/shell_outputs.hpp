#pragma once
// The capture's outputs in the program: events through the shell link (filled by the first start and never
// replaced, so a thread still running at exit finds the link cut rather than a freed shell), motion to the engine
// bridge, stamps from the system's clock.

#include <atomic>
#include <memory>
#include <mutex>

#include "capture/capture_state.hpp"
#include "tovix/shell/shell.hpp"

namespace tovix_lib {
class ShellLink;
}

namespace tovix_lib::capture {

class ShellOutputs final : public mapping_native_capture::CaptureOutputs {
 public:
  // The first call wins.
  void attach(tovix::shell::Shell& shell);
  tovix::Result<void> emit_to(std::string_view label, std::string_view event, std::string payload_json) override;
  bool engine_motion(double dx, double dy) override;
  double now_ms() override;
  bool takes_mouse_events(std::string_view label) override;
  tovix::Result<void> send_mouse_event(std::string_view label, const tovix::shell::PageMouseEvent& event) override;

 private:
  std::once_flag once_;
  std::shared_ptr<ShellLink> link_;
  std::atomic<ShellLink*> ready_{nullptr};
};

// Milliseconds since 1970 of the system's calendar time, with the sub-millisecond digits; 0 before 1970.
double wall_ms();

}  // namespace tovix_lib::capture
