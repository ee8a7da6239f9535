/*
 * Passes presses, releases, resets and disposal on to whichever mapper an entry holds, and builds
 * those entries from parsed mappings. build_mapper puts the new mapper into the entry's variant;
 * key_down, key_up, reset and dispose then visit that variant through one helper, which skips an
 * empty pointer and guards the non-macro kinds against re-entry. Beside them, KeyHolders records
 * who holds which key of a control, so that its caller can tell the last release from an earlier
 * one.
 */
#include "engine/mappers/mapper_ops.hpp"

#include <algorithm>

#include "engine/borrow.hpp"
#include "engine/input_event_handler.hpp"
#include "engine/mappers/aiming.hpp"
#include "engine/mappers/dpad.hpp"
#include "engine/mappers/macro_.hpp"
#include "engine/mappers/simple_swipe.hpp"
#include "engine/mappers/tap.hpp"

namespace tovix_lib::runtime_engine::mappers {

namespace {

// A call that comes back into a mapper while it works is dropped; a macro takes its own guard step by step
// instead, since its lists re-enter the routing between steps.
template <class F>
void borrowed(const MapperRef& ref, F f) {
  // The visitor is compiled for each alternative of MapperRef, so a kind that lacks the called
  // operation fails to build.
  std::visit(
      [&](const auto& mapper) {
        if (!mapper) return;
        if constexpr (std::is_same_v<std::decay_t<decltype(*mapper)>, MacroMapper>)
          f(*mapper);
        else
          use_if_free(*mapper, f);
      },
      ref);
}

// Being no template, this overload wins for a Dpad; the other kinds fall to the template below and
// so need a `shortcut` in their record.
const config::Shortcut& main_of(const DpadMapper& m) { return m.record().up; }
template <class M>
const config::Shortcut& main_of(const M& m) {
  return m.record().shortcut;
}

// Only the key part reaches the mapper; the trigger type has done its work by now.
config::Shortcut key_part(const config::Shortcut& s) { return {s.key_name, s.modifier, s.is_simultaneous, {}}; }

}  // namespace

void KeyHolders::press(const std::string& key, bool by_macro) {
  const auto found = std::find(keys_.begin(), keys_.end(), key);
  // A key outside keys_, such as a macro's reset key, leaves no hold.
  if (found == keys_.end()) return;
  const std::pair hold{static_cast<std::size_t>(found - keys_.begin()), by_macro};
  // A hold is recorded once, so a repeated press still needs only one release to clear it.
  if (std::find(held_.begin(), held_.end(), hold) == held_.end()) held_.push_back(hold);
}

bool KeyHolders::release(const std::string& key, bool by_macro) {
  const auto found = std::find(keys_.begin(), keys_.end(), key);
  if (found == keys_.end()) return true;
  // Only the hold of the same source goes. With M and N held by the player, releasing M leaves (1,
  // false) and returns false; releasing N then returns true. If a macro taps M while the player
  // holds it, (0, true) comes and goes, and its release returns false because (0, false) still
  // stands.
  std::erase(held_, std::pair{static_cast<std::size_t>(found - keys_.begin()), by_macro});
  return held_.empty();
}

std::shared_ptr<KeyHolders> make_holders(const MapperEntry& entry, const std::vector<config::Shortcut>& registered) {
  if (entry.kind == MapperKind::dpad) return nullptr;
  const config::Shortcut* reset = nullptr;
  if (const auto* macro = std::get_if<std::shared_ptr<MacroMapper>>(&entry.mapper); macro && *macro)
    if (!(*macro)->record().reset_shortcut.key_name.empty()) reset = &(*macro)->record().reset_shortcut;
  std::vector<std::string> keys;
  for (const auto& s : registered) {
    if (reset != nullptr && config::same_key_part(s, *reset)) continue;
    std::string key = input_event_handler::shortcut_key(s);
    // press and release look up the first match, so a second copy of a key text would serve
    // nothing.
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
  }
  return std::make_shared<KeyHolders>(std::move(keys));
}

void key_down(const MapperEntry& entry, const config::Shortcut& shortcut) {
  const config::Shortcut key = key_part(shortcut);
  borrowed(entry.mapper, [&](auto& m) { m.key_down(key); });
}

void key_up(const MapperEntry& entry, const config::Shortcut& shortcut) {
  const config::Shortcut key = key_part(shortcut);
  borrowed(entry.mapper, [&](auto& m) { m.key_up(key); });
}

void reset(const MapperEntry& entry) {
  borrowed(entry.mapper, [](auto& m) { m.reset(); });
}

void dispose(const MapperEntry& entry) {
  borrowed(entry.mapper, [](auto& m) { m.dispose(); });
}

const config::Shortcut* main_shortcut(const MapperEntry& entry) {
  return std::visit(
      [](const auto& mapper) -> const config::Shortcut* {
        if (!mapper) return nullptr;
        return &main_of(*mapper);
      },
      entry.mapper);
}

const std::vector<config::Shortcut>& record_shortcuts(const MapperEntry& entry) {
  // Static because a reference to it is returned; for the same reason record() has to return a
  // reference, not a copy.
  static const std::vector<config::Shortcut> none;
  return std::visit(
      [](const auto& mapper) -> const std::vector<config::Shortcut>& {
        return mapper ? mapper->record().shortcuts : none;
      },
      entry.mapper);
}

bool is_mouse_bound(const MapperEntry& entry) {
  if (entry.kind == MapperKind::aiming || entry.kind == MapperKind::free_look) return true;
  const config::Shortcut* s = main_shortcut(entry);
  // BUTTON_PRIMARY counts, KEYCODE_M does not; for a Dpad it is the up key that is tested.
  return s != nullptr && s->key_name.size() >= 7 && s->key_name.starts_with("BUTTON_");
}

std::optional<MapperEntry> build_mapper(config::MappingSpec&& spec, const BuildContext& build) {
  // The cases follow the order of the alternatives in config::MappingSpec. std::get by type throws
  // when case and type disagree, so a reordering there has to be matched here. The entry's
  // trigger, owner and holders stay at their defaults.
  switch (spec.index()) {
    case 0:
      return MapperEntry{MapperKind::tap,
                         TapMapper::create(std::get<config::TapMapping>(std::move(spec)), build.context, build.owner),
                         {}};
    case 1:
      return MapperEntry{MapperKind::dpad,
                         DpadMapper::create(std::move(*std::get<std::unique_ptr<config::DpadMapping>>(spec)),
                                            build.context, build.owner),
                         {}};
    case 2:
      return MapperEntry{MapperKind::aiming,
                         AimingMapper::create(std::get<config::AimingMapping>(std::move(spec)), build.context,
                                              build.owner, build.aiming_flag),
                         {}};
    case 3:
      return MapperEntry{MapperKind::free_look,
                         std::make_shared<FreeLookMapper>(std::get<config::FreeLookMapping>(spec), build.context),
                         {}};
    case 4:
      return MapperEntry{
          MapperKind::simple_swipe,
          SimpleSwipeMapper::create(std::get<config::SimpleSwipeMapping>(std::move(spec)), build.context, build.owner),
          {}};
    case 5:
      return MapperEntry{
          MapperKind::macro,
          MacroMapper::create(std::get<config::MacroMapping>(std::move(spec)), build.context, build.owner),
          {}};
    default:
      return std::nullopt;
  }
}

}  // namespace tovix_lib::runtime_engine::mappers
