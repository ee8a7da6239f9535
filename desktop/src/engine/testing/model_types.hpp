#pragma once
// What the reference model's headers share: points, triggers, and where a touch lands on the phone.

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>

namespace tovix_lib::runtime_engine::testing::model {

enum class Trigger : std::uint8_t { sync, short_press, long_press };

struct Pct {
  double x = 0;
  double y = 0;
};

// ---- where a touch lands on the phone -----------------------------------------------------------------------

struct Phone {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  auto operator<=>(const Phone&) const = default;
};

// One report of a control's finger as the phone sees it: down, moved, or up, and where.
struct Touch {
  enum class Kind : std::uint8_t { down, move, up } kind = Kind::down;
  Phone at;
  auto operator<=>(const Touch&) const = default;
};

// 0 portrait, 1 portrait inverted, 2 landscape right, 3 landscape left; a transform (a..f) wins over it.
struct Placement {
  int orientation = 0;
  std::optional<std::array<double, 6>> transform;

  // Percent of the screen to report units: x' = a·x + b·y + c, y' = d·x + e·y + f, or the orientation's turn;
  // then × 32767 / 100, rounded half away from zero, kept within 0..32767, NaN as 0.
  Phone place(double x, double y) const {
    double u = x, v = y;
    if (transform) {
      const auto& m = *transform;
      u = m[0] * x + m[1] * y + m[2];
      v = m[3] * x + m[4] * y + m[5];
    } else if (orientation == 1) {
      u = 100 - x, v = 100 - y;
    } else if (orientation == 2) {
      u = y, v = 100 - x;
    } else if (orientation == 3) {
      u = 100 - y, v = x;
    }
    const auto axis = [](double p) -> std::uint32_t {
      const double r = std::round(p / 100 * 32767);
      if (std::isnan(r) || r <= 0) return 0;
      return r >= 32767 ? 32767u : static_cast<std::uint32_t>(r);
    };
    return {axis(u), axis(v)};
  }
};

// ---- timers ---------------------------------------------------------------------------------------------------

// A control's timer, ordered as the engine orders its timers: by due time, then by when it was set.
struct ModelTimer {
  double due = 0;
  std::uint64_t order = 0;
  bool operator<(const ModelTimer& o) const { return due < o.due || (due == o.due && order < o.order); }
};

// Which of a control's timers (std::optional<ModelTimer>, const or not) fires first; none when none is set.
template <class Slot>
Slot* first_due(std::initializer_list<Slot*> timers) {
  Slot* first = nullptr;
  for (Slot* t : timers)
    if (*t && (!first || **t < **first)) first = t;
  return first;
}
// When a timer is due and when it was set.
inline std::optional<std::pair<double, std::uint64_t>> when(const std::optional<ModelTimer>* t) {
  if (!t) return std::nullopt;
  return std::pair{(*t)->due, (*t)->order};
}

// What a control's model asks of the scene around it.
struct ControlHost {
  std::function<double()> now;
  std::function<std::uint64_t()> order;        // the engine's order of setting timers
  std::function<Phone(double, double)> place;  // device pixels to the phone
  std::function<bool()> slot_free;             // the finger table has a free slot
  double width = 0, height = 0;
};

}  // namespace tovix_lib::runtime_engine::testing::model
