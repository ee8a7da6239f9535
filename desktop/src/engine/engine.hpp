#pragma once
// The engine thread's state and its one-pass steps, free of any thread: handle one command, fire the due timers,
// publish trails, and say how long the loop may wait. The thread (bridge) only adds the channel around them, so
// tests run the whole engine on fake time with recording sinks.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/bridge_outputs.hpp"
#include "engine/config.hpp"
#include "engine/context.hpp"
#include "engine/engine_command.hpp"
#include "engine/fingers.hpp"
#include "engine/input_event_handler.hpp"
#include "engine/mappers/mapper_ops.hpp"
#include "engine/rt.hpp"
#include "tovix/base/channel.hpp"

namespace tovix_lib::runtime_engine::engine {

inline constexpr double kMaxWaitMs = 250;
inline constexpr double kTrailsEveryMs = 33;
inline constexpr double kWheelDebounceMs = 200;
inline constexpr double kDefaultWidth = 1080;
inline constexpr double kDefaultHeight = 1920;

class Engine;

// What the engine is built from: its clock and random source, and where its reports and events go.
struct EngineIo {
  std::shared_ptr<const tovix::Clock> clock;
  std::unique_ptr<rt::RandomSource> rng;
  std::shared_ptr<bridge::HidReportSink> reports;
  std::shared_ptr<bridge::EventEmitter> events;
  // For tests: run on the engine thread each time its loop is about to wait for a command, so that a test reads
  // the engine's own tables between passes without sharing them with another thread.
  std::function<void(const Engine&)> between_passes{};
};

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  static std::shared_ptr<Engine> create(EngineIo io);

  // One command; false for Stop (the loop ends without firing timers or publishing trails).
  bool handle(EngineCommand command);
  void fire_due_timers() { runtime_->fire_due(); }
  // Publishes "tovix://engine-trails" when trails are on, something changed and 33 ms have passed.
  void publish_trails();
  // How long the loop may wait for a command: 250 ms without timers, else until the next deadline, within 0..250.
  double wait_ms();
  // The instant on the engine's clock at which the loop's wait for a command ends: now + wait_ms().
  tovix::Clock::time_point wake_deadline() { return runtime_->instant_after(wait_ms()); }
  // The clock the engine's time and its loop's waits run on.
  const tovix::Clock& clock() const { return runtime_->clock(); }
  // One pass of the loop for a command that arrived (or none on a time-out). False when the loop is to end.
  bool pass(std::optional<EngineCommand> command);
  // The exit steps: unload, reset the routing, lift every finger.
  void shutdown();
  // The test's look between two passes, where it gave one (EngineIo::between_passes).
  void between_passes() const {
    if (between_passes_) between_passes_(*this);
  }

  // Scene building and routing, reached from commands, hooks and timers.
  void load_scene(const std::vector<tovix::json::Value>& mappings);
  void index_shortcut_keys();
  void unload();
  void switch_scene(const std::string& name);
  void dispatch_key(const std::string& name, bool down);
  // `by_macro` for a key a macro presses or releases, apart from the player's own.
  void dispatch_shortcut(const config::Shortcut& shortcut, bool down, bool by_macro = false);

  // Read-only views for tests and the benchmark.
  const MapperContext& context() const { return context_; }
  const FingerTable& fingers() const { return *fingers_; }
  const RandomOffsetSettings& offset_settings() const { return *offset_settings_; }
  const CursorPosition& cursor() const { return *cursor_; }
  const std::optional<std::string>& active_scene_name() const { return active_scene_name_; }
  const std::vector<std::string>& held(InputSource source) const;
  const std::vector<mappers::MapperEntry>& mappers() const { return mappers_; }
  bool aiming_flag() const { return *aiming_flag_; }
  double now() { return runtime_->now(); }

 private:
  explicit Engine(EngineIo io);
  void install_hooks();

  void on_load(command::Load&& load);
  void on_key(command::Key&& key);
  void on_wheel(double delta_y);
  void on_motion(double dx, double dy);
  void on_cursor_tap(const command::CursorTap& tap);
  void on_release(ReleaseScope scope);
  void on_release_all();
  void on_set_trails(bool enabled);
  void apply_random_offset(const config::Scene* scene);
  void tear_down_scene();

  std::optional<config::EngineLoadPayload> payload_;
  std::vector<mappers::MapperEntry> mappers_;
  std::vector<std::shared_ptr<mappers::AimingMapper>> motion_receivers_;
  std::vector<std::string> held_keyboard_;
  std::vector<std::string> held_mouse_;
  std::optional<std::string> active_scene_name_;
  std::shared_ptr<rt::EngineRuntime> runtime_;
  MapperContext context_;
  std::shared_ptr<FingerTable> fingers_;
  std::shared_ptr<MapperHooks> hooks_;
  std::shared_ptr<CursorPosition> cursor_;
  std::shared_ptr<RandomOffsetSettings> offset_settings_;
  std::shared_ptr<bool> aiming_flag_;
  std::map<std::string, std::vector<mappers::MapperEntry>, std::less<>> key_index_;
  std::shared_ptr<input_event_handler::InputEventHandler> input_;
  std::shared_ptr<mappers::AimingMapper> active_aiming_;
  std::shared_ptr<bridge::EventEmitter> events_;
  double last_wheel_ms_ = 0;
  std::uint64_t next_owner_id_ = 1;
  static constexpr std::uint64_t kCursorOwnerId = 0;

  std::shared_ptr<bridge::HidTouchSink> touch_sink_;
  std::shared_ptr<bridge::TrailTable> trails_;
  std::function<void(const Engine&)> between_passes_;
};

// The loop of the engine thread: wait for one command (at most 250 ms, less when a timer is due sooner), handle
// it, fire due timers, publish trails; until Stop or every sender is gone. Then the exit steps.
void run_loop(Engine& engine, tovix::Receiver<EngineCommand>& commands);

}  // namespace tovix_lib::runtime_engine::engine
