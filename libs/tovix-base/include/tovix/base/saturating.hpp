#pragma once
// Float-to-integer conversion that never invokes undefined behaviour: out-of-range values clamp to the
// target's limits and NaN becomes 0. Every float-to-integer conversion in Tovix goes through here.

#include <cmath>
#include <concepts>
#include <limits>

namespace tovix {

template <std::integral I, std::floating_point F>
constexpr I saturating_cast(F value) {
  if (std::isnan(value)) return 0;
  constexpr F low = static_cast<F>(std::numeric_limits<I>::min());
  // max() may not be representable (e.g. int64 in double rounds up), so compare with >=.
  constexpr F high = static_cast<F>(std::numeric_limits<I>::max());
  if (value <= low) return std::numeric_limits<I>::min();
  if (value >= high) return std::numeric_limits<I>::max();
  return static_cast<I>(value);  // truncates toward zero
}

}  // namespace tovix
