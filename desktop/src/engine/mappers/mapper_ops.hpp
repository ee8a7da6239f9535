#pragma once
// The mappers of a scene, held by kind, and the four operations every mapper is reached through. There is no
// common base: each operation passes the call to the kind's own operation of the same name. A new kind slots in
// as one more alternative of MapperRef, one more case of build_mapper, and its own four operations.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>
#include <string>
#include <utility>
#include <variant>

#include "engine/config.hpp"
#include "engine/context.hpp"

namespace tovix_lib::runtime_engine {

namespace trigger {
class TriggerState;
}

namespace mappers {

class TapMapper;
class DpadMapper;
class AimingMapper;
class FreeLookMapper;
class SimpleSwipeMapper;
class MacroMapper;

enum class MapperKind : std::uint8_t { tap = 0, dpad = 1, aiming = 2, free_look = 3, simple_swipe = 4, macro = 5 };

using MapperRef =
    std::variant<std::shared_ptr<TapMapper>, std::shared_ptr<DpadMapper>, std::shared_ptr<AimingMapper>,
                 std::shared_ptr<FreeLookMapper>, std::shared_ptr<SimpleSwipeMapper>, std::shared_ptr<MacroMapper>>;

// Who holds the keys of one control, key by key, the player's hold apart from a macro's: a control bound to several
// keys is held while any of them is, so only the last release reaches it. A macro pressing and releasing a key the
// player holds leaves the player's hold standing. Presses all pass, as each press acts on its own.
class KeyHolders {
 public:
  explicit KeyHolders(std::vector<std::string> keys) : keys_(std::move(keys)) {}
  void press(const std::string& key, bool by_macro);
  // True when the release is to reach the control: no other hold of its keys stands. A release of a key that is
  // not held passes when nothing else is held, as a release without a press always has.
  bool release(const std::string& key, bool by_macro);
  void clear() { held_.clear(); }

 private:
  std::vector<std::string> keys_;  // the keys that hold the control (a Macro's reset key does not)
  // The holds standing, by index into keys_ and whether a macro's: a press allocates nothing.
  std::vector<std::pair<std::size_t, bool>> held_;
};

struct MapperEntry {
  MapperKind kind = MapperKind::tap;
  MapperRef mapper;
  std::shared_ptr<trigger::TriggerState> trigger;
  std::uint64_t owner = 0;  // of the mapper's fingers (a FreeLook's are its Aiming mapper's)
  // None for a Dpad, whose keys are directions of their own.
  std::shared_ptr<KeyHolders> holders{};
};

void key_down(const MapperEntry& entry, const config::Shortcut& shortcut);
void key_up(const MapperEntry& entry, const config::Shortcut& shortcut);
void reset(const MapperEntry& entry);
void dispose(const MapperEntry& entry);

// Aiming and FreeLook always follow the mouse; other kinds follow the source of their main shortcut's key.
bool is_mouse_bound(const MapperEntry& entry);

// What building a mapper needs besides the record: the engine's aiming flag for the Aiming mapper's hook.
struct BuildContext {
  MapperContext context;
  std::uint64_t owner = 0;
  std::shared_ptr<bool> aiming_flag;
};

// The mapper of a parsed mapping, without its trigger state.
std::optional<MapperEntry> build_mapper(config::MappingSpec&& spec, const BuildContext& build);

// The holders of a mapper's control keys: its registered keys, apart from a Dpad's and a Macro's reset key.
std::shared_ptr<KeyHolders> make_holders(const MapperEntry& entry, const std::vector<config::Shortcut>& registered);

// The record's `shortcuts` list.
const std::vector<config::Shortcut>& record_shortcuts(const MapperEntry& entry);

// The main shortcut of a record, whose key decides the source a release command reaches. A Dpad has none of its
// own: its up key stands for it, since the editor binds all four direction keys on one device.
const config::Shortcut* main_shortcut(const MapperEntry& entry);

}  // namespace mappers
}  // namespace tovix_lib::runtime_engine
