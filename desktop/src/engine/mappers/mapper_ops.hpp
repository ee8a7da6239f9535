#pragma once
// The mappers of a scene, held by kind, and the four operations every mapper is reached through. There is no
// common base: each operation passes the call to the kind's own operation of the same name. A new kind slots in
// as one more alternative of MapperRef, one more case of build_mapper, and its own four operations.

#include <cstdint>
#include <memory>
#include <optional>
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

struct MapperEntry {
  MapperKind kind = MapperKind::tap;
  MapperRef mapper;
  std::shared_ptr<trigger::TriggerState> trigger;
  std::uint64_t owner = 0;  // of the mapper's fingers (a FreeLook's are its Aiming mapper's)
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

// The record's `shortcuts` list.
const std::vector<config::Shortcut>& record_shortcuts(const MapperEntry& entry);

// The main shortcut of a record, whose key decides the source a release command reaches. A Dpad has none of its
// own: its up key stands for it, since the editor binds all four direction keys on one device.
const config::Shortcut* main_shortcut(const MapperEntry& entry);

}  // namespace mappers
}  // namespace tovix_lib::runtime_engine
