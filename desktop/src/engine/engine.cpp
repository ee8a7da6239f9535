/*
 * Runs the mapping engine: run_loop takes one command at a time, and pass handles it, fires due
 * timers and publishes finger trails. A load or a scene switch tears down the old mappers and
 * builds new ones, filing them under their shortcut keys in key_index_. Key and button events go
 * through the input handler, which turns them into shortcuts; dispatch_shortcut looks those up and
 * delivers them, through a trigger state where the mapper has one. Macros enter dispatch_shortcut
 * through a hook, so a callback may replace the scene while an event is still being handled, and
 * loops that deliver events walk copies.
 */
#include "engine/engine.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/borrow.hpp"
#include "engine/mappers/aiming.hpp"
#include "engine/trigger.hpp"
#include "tovix/base/hop_stamps.hpp"
#include "tovix/base/log.hpp"

namespace tovix_lib::runtime_engine::engine {

namespace {

using input_event_handler::shortcut_key;

// A device size the page gives as 0, negative or not finite would divide by zero further on; the default stands in.
double usable_size(const std::optional<double>& given, double fallback) {
  if (!given || !std::isfinite(*given) || *given <= 0) return fallback;
  return *given;
}

bool is_button(const std::string& name) { return name.size() >= 7 && name.starts_with("BUTTON_"); }

// A press or release for the mapper, through its key holders: a release reaches it only when no other hold of its
// keys stands.
void deliver_held(const mappers::MapperEntry& entry, const config::Shortcut& shortcut, bool down, bool by_macro) {
  // The press is recorded before the mapper hears it, and a release is asked of the holders first.
  // With W and E bound to one control and both held, letting go of W returns false here and the
  // mapper stays pressed until E is released too.
  if (entry.holders) {
    const std::string key = shortcut_key(shortcut);
    if (down)
      entry.holders->press(key, by_macro);
    else if (!entry.holders->release(key, by_macro))
      return;  // another of its keys still holds the control
  }
  if (down)
    mappers::key_down(entry, shortcut);
  else
    mappers::key_up(entry, shortcut);
}

// The mapper lets go of everything: its trigger forgets what it saw, no key holds it, and it resets.
void reset_entry(const mappers::MapperEntry& entry) {
  if (entry.trigger) entry.trigger->reset();
  if (entry.holders) entry.holders->clear();
  mappers::reset(entry);
}

// Aiming ends, and the page hears it.
void aiming_off(bool& aiming, const std::shared_ptr<bridge::EventEmitter>& events) {
  aiming = false;
  if (events) bridge::emit_aiming(*events, false);
}

}  // namespace

// Two steps, because weak_from_this gives an empty pointer until a shared_ptr owns the engine.
// Called from the constructor, install_hooks would leave callbacks that never reach it.
std::shared_ptr<Engine> Engine::create(EngineIo io) {
  auto engine = std::shared_ptr<Engine>(new Engine(std::move(io)));
  engine->install_hooks();
  return engine;
}

// touch_sink_ copies events_, so events_ has to be declared ahead of it in the class: members are
// initialised in declaration order, whatever the order written here.
Engine::Engine(EngineIo io)
    : runtime_(std::make_shared<rt::EngineRuntime>(std::move(io.clock), std::move(io.rng))),
      hooks_(std::make_shared<MapperHooks>()),
      cursor_(std::make_shared<CursorPosition>()),
      offset_settings_(std::make_shared<RandomOffsetSettings>()),
      aiming_flag_(std::make_shared<bool>(false)),
      events_(std::move(io.events)),
      touch_sink_(std::make_shared<bridge::HidTouchSink>(std::move(io.reports), events_)),
      trails_(std::make_shared<bridge::TrailTable>()),
      between_passes_(std::move(io.between_passes)) {
  fingers_ = std::make_shared<FingerTable>(touch_sink_);
  // Shared objects go in as pointers, so mappers see later changes to them; the sizes are plain
  // numbers, so a mapper keeps those it was built with.
  context_ = MapperContext{runtime_, fingers_,      offset_settings_, cursor_,
                           hooks_,   kDefaultWidth, kDefaultHeight,   std::min(kDefaultWidth, kDefaultHeight)};
}

void Engine::install_hooks() {
  // The callbacks are stored in objects the engine itself owns. A strong pointer in them would
  // form a cycle and keep the engine alive for good.
  std::weak_ptr<Engine> weak = weak_from_this();
  auto deliver = [weak](const config::Shortcut& shortcut, bool down) {
    if (auto self = weak.lock()) self->dispatch_shortcut(shortcut, down);
  };
  input_ = input_event_handler::InputEventHandler::create(
      runtime_,
      [weak](const std::string& key) {
        auto self = weak.lock();
        return self && self->key_index_.contains(key);
      },
      deliver);
  hooks_->inject_shortcut = make_slot<void(const config::Shortcut&, bool)>(
      [weak](const config::Shortcut& shortcut, bool down) {
        if (auto self = weak.lock()) self->dispatch_shortcut(shortcut, down, true);
      });
  hooks_->switch_scene = make_slot<void(const std::string&)>([weak](const std::string& name) {
    if (auto self = weak.lock()) self->switch_scene(name);
  });
  hooks_->set_aiming_active = make_slot<void(bool)>([weak](bool on) {
    auto self = weak.lock();
    if (!self) return;
    *self->aiming_flag_ = on;
    if (self->events_) bridge::emit_aiming(*self->events_, on);
  });
}

const std::vector<std::string>& Engine::held(InputSource source) const {
  return source == InputSource::keyboard ? held_keyboard_ : held_mouse_;
}

// ---- the loop's steps ---------------------------------------------------------------------------------------

bool Engine::handle(EngineCommand command) {
  return std::visit(
      [this](auto&& c) -> bool {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, command::Stop>) {
          return false;
        } else if constexpr (std::is_same_v<C, command::Load>) {
          on_load(std::forward<decltype(c)>(c));
        } else if constexpr (std::is_same_v<C, command::Key>) {
          on_key(std::forward<decltype(c)>(c));
        } else if constexpr (std::is_same_v<C, command::Wheel>) {
          on_wheel(c.delta_y);
        } else if constexpr (std::is_same_v<C, command::Motion>) {
          on_motion(c.dx, c.dy);
        } else if constexpr (std::is_same_v<C, command::CursorPos>) {
          *cursor_ = CursorPosition{c.x, c.y};
        } else if constexpr (std::is_same_v<C, command::CursorTap>) {
          on_cursor_tap(c);
        } else if constexpr (std::is_same_v<C, command::Release>) {
          on_release(c.scope);
        } else if constexpr (std::is_same_v<C, command::ReleaseAll>) {
          on_release_all();
          // Set after the release has been carried out, so whoever waits on it resumes with the
          // mappers already reset and the fingers lifted.
          if (c.done) c.done->set_value();
        } else if constexpr (std::is_same_v<C, command::SetOrientation>) {
          fingers_->set_orientation(c.orientation);
        } else if constexpr (std::is_same_v<C, command::SetTransform>) {
          fingers_->set_transform(c.matrix);
        } else if constexpr (std::is_same_v<C, command::SetTrails>) {
          on_set_trails(c.enabled);
        } else if constexpr (std::is_same_v<C, command::PenShown>) {
          touch_sink_->set_pen(c.shown ? std::optional(bridge::PenPosition{c.x, c.y}) : std::nullopt);
        }
        return true;
      },
      std::move(command));
}

void Engine::publish_trails() {
  if (!trails_->enabled || !trails_->changed) return;
  const double now = runtime_->now();
  // Too early leaves `changed` set, so a later pass sends the trails instead of losing them.
  if (!(now - trails_->last_emit_ms >= kTrailsEveryMs)) return;
  trails_->changed = false;
  trails_->last_emit_ms = now;
  if (events_) events_->emit_to(bridge::kMappingWindow, bridge::kTrailsEvent, bridge::trails_payload(*trails_, now));
}

double Engine::wait_ms() {
  const auto deadline = runtime_->next_deadline();
  if (!deadline) return kMaxWaitMs;
  const double wait = *deadline - runtime_->now();
  if (!(wait > 0)) return 0;
  return std::min(wait, kMaxWaitMs);
}

// The command comes before the timers, so a timer that its handling sets or cancels is seen in the
// same pass. Without a command, as after a plain timeout, the timers and trails still get their
// turn; Stop skips both.
bool Engine::pass(std::optional<EngineCommand> command) {
  if (command && !handle(std::move(*command))) return false;
  fire_due_timers();
  publish_trails();
  return true;
}

void Engine::shutdown() {
  unload();
  input_->reset();
  input_->clear_key_sets();
  fingers_->all_fingers_up();
}

// ---- commands -----------------------------------------------------------------------------------------------

void Engine::apply_random_offset(const config::Scene* scene) {
  // The switch and the amount are resolved separately: the scene's value wins, then the global
  // one, then off and 0.5. A scene with an amount of 8 and no switch under a global switch of true
  // gives an enabled offset of 5 after the clamp.
  const config::EngineGlobalSettings* global = payload_ && payload_->global_settings ? &*payload_->global_settings
                                                                                     : nullptr;
  bool enabled = false;
  if (scene && scene->enable_random_offset)
    enabled = *scene->enable_random_offset;
  else if (global && global->enable_random_offset)
    enabled = *global->enable_random_offset;
  double amount = 0.5;
  if (scene && scene->random_offset)
    amount = *scene->random_offset;
  else if (global && global->random_offset)
    amount = *global->random_offset;
  amount = std::min(std::max(amount, 0.0), 5.0);
  *offset_settings_ = RandomOffsetSettings{amount, enabled};
}

void Engine::on_load(command::Load&& load) {
  unload();
  input_->reset();
  fingers_->all_fingers_up();
  held_keyboard_.clear();
  held_mouse_.clear();

  // The sizes must be set before load_scene copies context_ into the mappers.
  context_.width = usable_size(load.payload.device_width, kDefaultWidth);
  context_.height = usable_size(load.payload.device_height, kDefaultHeight);
  context_.short_side = std::min(context_.width, context_.height);
  payload_ = std::move(load.payload);

  const auto& scenes = payload_->config.scenes;
  // Points into payload_, which must stay in place until the scene is built. An id that matches no
  // scene leaves it null, and the first scene is taken.
  const config::Scene* active = nullptr;
  if (payload_->active_scene_id) {
    auto it = std::find_if(scenes.begin(), scenes.end(),
                           [&](const config::Scene& s) { return s.id == *payload_->active_scene_id; });
    if (it != scenes.end()) active = &*it;
  }
  if (active == nullptr && !scenes.empty()) active = &scenes.front();
  active_scene_name_ = active ? std::optional(active->name) : std::nullopt;
  apply_random_offset(active);

  if (active == nullptr)
    index_shortcut_keys();
  else
    load_scene(active->mappings);
}

void Engine::on_key(command::Key&& key) {
  auto& list = key.source == InputSource::keyboard ? held_keyboard_ : held_mouse_;
  if (key.down) {
    // A repeated down adds no second name, so on_release sends one release per key; the event
    // itself is still dispatched.
    if (std::find(list.begin(), list.end(), key.key_name) == list.end()) list.push_back(key.key_name);
  } else {
    std::erase(list, key.key_name);
  }
  dispatch_key(key.key_name, key.down);
}

void Engine::on_wheel(double delta_y) {
  const double now = runtime_->now();
  const double elapsed = now - last_wheel_ms_;
  // Ignored wheel events restart the interval too, so a steady stream with gaps shorter than
  // kWheelDebounceMs yields one step and then nothing until it pauses.
  last_wheel_ms_ = now;
  if (!(elapsed >= kWheelDebounceMs)) return;
  const std::string name = delta_y < 0 ? "BUTTON_SCROLL_UP" : "BUTTON_SCROLL_DOWN";
  const auto input = input_;
  input->handle_button(name, true);
  input->handle_button(name, false);
}

void Engine::on_motion(double dx, double dy) {
  const auto receivers = motion_receivers_;
  for (const auto& aiming : receivers) use_if_free(*aiming, [&](mappers::AimingMapper& m) { m.on_motion(dx, dy); });
}

void Engine::on_cursor_tap(const command::CursorTap& tap) {
  switch (tap.phase) {
    case TapPhase::down:
      fingers_->finger_down(kCursorOwnerId, tap.x, tap.y);
      break;
    case TapPhase::move:
      fingers_->finger_move(kCursorOwnerId, Point{tap.x, tap.y}, std::nullopt);
      break;
    case TapPhase::up:
      fingers_->finger_up(kCursorOwnerId, std::nullopt, std::nullopt);
      break;
  }
}

void Engine::on_release(ReleaseScope scope) {
  auto& list = scope == ReleaseScope::keyboard ? held_keyboard_ : held_mouse_;
  // Named keys take the normal release path first. Resetting the mappers of this source afterwards
  // also ends holds that no key release would end, such as a macro's.
  const auto names = list;
  for (const std::string& name : names) dispatch_key(name, false);
  list.clear();
  const bool mouse = scope == ReleaseScope::mouse;
  const auto entries = mappers_;
  for (const auto& entry : entries)
    if (mappers::is_mouse_bound(entry) == mouse) reset_entry(entry);
}

void Engine::on_release_all() {
  input_->reset();
  const auto entries = mappers_;
  for (const auto& entry : entries) reset_entry(entry);
  fingers_->all_fingers_up();
  held_keyboard_.clear();
  held_mouse_.clear();
}

void Engine::on_set_trails(bool enabled) {
  trails_->enabled = enabled;
  fingers_->set_trail_sink(enabled ? std::make_shared<bridge::TrailRecorder>(trails_) : nullptr);
}

// ---- scenes -------------------------------------------------------------------------------------------------

void Engine::load_scene(const std::vector<tovix::json::Value>& mappings) {
  for (const tovix::json::Value& raw : mappings) {
    auto spec = config::parse_mapping(raw);
    if (!spec) continue;
    // Ids go on counting across scenes, so a new mapper does not share an owner with one just torn
    // down.
    const std::uint64_t owner = next_owner_id_++;
    // Unbound shortcuts are dropped. A mapping left with none is still built and kept in mappers_,
    // but no key reaches it through the index.
    std::vector<config::Shortcut> registered;
    for (const auto& s : config::shortcuts_of(*spec))
      if (!s.key_name.empty()) registered.push_back(s);

    auto entry = mappers::build_mapper(std::move(*spec), mappers::BuildContext{context_, owner, aiming_flag_});
    if (!entry) continue;
    entry->owner = owner;
    if (auto* aiming = std::get_if<std::shared_ptr<mappers::AimingMapper>>(&entry->mapper)) {
      active_aiming_ = *aiming;
      motion_receivers_.push_back(*aiming);
      (*aiming)->install_hooks();
    }
    entry->holders = mappers::make_holders(*entry, registered);
    const bool timed = entry->kind == mappers::MapperKind::simple_swipe || entry->kind == mappers::MapperKind::macro;
    if (timed && !registered.empty()) {
      // The key holders stand behind the trigger state: it times every key's own press and release, and only what
      // it delivers holds the mapper.
      const mappers::MapperEntry target = *entry;
      // Copied after the holders are set and before the trigger is: the callback then works on the
      // same holders, and the trigger does not end up owning itself through its own callback.
      entry->trigger = trigger::TriggerState::create(registered, runtime_,
                                                     [target](const config::Shortcut& s, bool pressed, bool by_macro) {
                                                       deliver_held(target, s, pressed, by_macro);
                                                     });
    }
    // Once per key, however often the record lists it: a second delivery would put a Tap's finger down twice, and a
    // trigger state already serves every shortcut of its key.
    for (const auto& s : registered) {
      auto& bound = key_index_[shortcut_key(s)];
      // Looking at the last entry is enough, since one mapper's keys are filed before the next
      // mapper's. The copy is taken here, after the trigger is set, because dispatch_shortcut
      // reads the trigger from the index.
      if (bound.empty() || bound.back().owner != owner) bound.push_back(*entry);
    }
    mappers_.push_back(std::move(*entry));
  }
  index_shortcut_keys();
}

void Engine::index_shortcut_keys() {
  input_->clear_key_sets();
  for (const auto& entry : mappers_) {
    for (const auto& s : mappers::record_shortcuts(entry)) {
      if (s.key_name.empty()) continue;
      // Both parts of a simultaneous shortcut are registered, but an ordinary one registers its
      // modifier alone. Shift+W adds Shift as a modifier key; marked simultaneous, it adds Shift
      // and W as simultaneous keys.
      if (s.is_simultaneous) {
        if (!s.modifier.empty()) input_->add_simultaneous_key(s.modifier);
        input_->add_simultaneous_key(s.key_name);
      } else if (!s.modifier.empty()) {
        input_->add_modifier_key(s.modifier);
      }
    }
  }
}

void Engine::tear_down_scene() {
  // What leads to the mappers is emptied before they are disposed, so a callback from a dispose
  // finds neither bound keys nor aiming hooks. The local list keeps the entries until the loop is
  // done.
  auto entries = std::exchange(mappers_, {});
  key_index_.clear();
  active_aiming_.reset();
  motion_receivers_.clear();
  hooks_->clear_aiming_slots();
  for (const auto& entry : entries) {
    if (entry.trigger) entry.trigger->dispose();
    mappers::dispose(entry);
  }
}

void Engine::unload() {
  // Read first, because the mappers share this flag and disposing them may change it.
  const bool was_aiming = *aiming_flag_;
  tear_down_scene();
  if (was_aiming) aiming_off(*aiming_flag_, events_);
}

void Engine::switch_scene(const std::string& name) {
  if (!payload_) return;
  if (active_scene_name_ == name) return;
  const auto& scenes = payload_->config.scenes;
  auto it = std::find_if(scenes.begin(), scenes.end(), [&](const config::Scene& s) { return s.name == name; });
  if (it == scenes.end()) return;
  const config::Scene scene = *it;  // a copy: the scene list stays untouched while mappers are rebuilt

  active_scene_name_ = name;
  const bool was_aiming = *aiming_flag_;
  tear_down_scene();
  // The held lists stay, unlike in on_load, so keys still down can be released later by
  // on_release.
  input_->reset();
  fingers_->all_fingers_up();
  apply_random_offset(&scene);
  load_scene(scene.mappings);

  if (!was_aiming) return;
  if (active_aiming_) {
    // Aiming mode carries over when the new scene has an Aiming mapper: the mapper is switched on,
    // then the hook sets the flag and tells the page. Otherwise it ends below.
    active_aiming_->set_aiming_on();
    MapperHooks::call(hooks_->set_aiming_active, true);
  } else {
    aiming_off(*aiming_flag_, events_);
  }
}

// ---- routing ------------------------------------------------------------------------------------------------

void Engine::dispatch_key(const std::string& name, bool down) {
  const auto input = input_;
  if (is_button(name))
    input->handle_button(name, down);
  else if (down)
    input->key_down(name);
  else
    input->key_up(name);
}

void Engine::dispatch_shortcut(const config::Shortcut& shortcut, bool down, bool by_macro) {
  const std::string key = shortcut_key(shortcut);
  const auto found = key_index_.find(key);
  if (found == key_index_.end()) return;
  const auto entries = found->second;  // a snapshot: a callback may switch the scene meanwhile
  for (const auto& entry : entries) {
    if (!entry.trigger) {
      deliver_held(entry, shortcut, down, by_macro);
      continue;
    }
    // The snapshot may hold entries of a scene torn down by an earlier entry's callback, so a
    // disposed trigger is passed over. One in use is passed over too, and the event is not kept
    // for later.
    if (entry.trigger->in_use() || entry.trigger->disposed()) continue;
    if (down)
      entry.trigger->press(shortcut, by_macro);
    else
      entry.trigger->release(shortcut, by_macro);
  }
}

// ---- the loop -----------------------------------------------------------------------------------------------

void run_loop(Engine& engine, tovix::Receiver<EngineCommand>& commands) {
  for (;;) {
    engine.between_passes();
    // Returns with a command or, at the wake deadline, with no value; the empty pass is what fires
    // the timers on time.
    auto received = commands.recv_until(engine.wake_deadline(), engine.clock());
    if (received.status == tovix::RecvStatus::disconnected) break;
    if (received.value) tovix::hop_stamps::stamp(tovix::hop_stamps::Hop::engine_took);
    if (!engine.pass(std::move(received.value))) break;
  }
  // Reached both after Stop and when the channel is disconnected.
  engine.shutdown();
}

}  // namespace tovix_lib::runtime_engine::engine
