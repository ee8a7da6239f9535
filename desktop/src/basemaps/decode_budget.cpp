/*
 * Counts reserved bytes under one lock and makes callers wait while their share does not fit. A
 * reservation returns its bytes when destroyed, which wakes the waiters.
 */
#include "basemaps/decode_budget.hpp"

#include <algorithm>

#include "basemaps/picture_decode.hpp"

namespace tovix_lib::basemaps {

DecodeBudget& DecodeBudget::shared() {
  static DecodeBudget budget(320ull << 20);
  return budget;
}

DecodeBudget::Reservation::~Reservation() {
  // A moved-from reservation has no owner, so the bytes return once.
  if (owner_) owner_->give_back(bytes_);
}

std::optional<DecodeBudget::Reservation> DecodeBudget::reserve(std::uint64_t bytes,
                                                               std::chrono::milliseconds patience) {
  // Without the cut an oversized request could never be met.
  bytes = std::min(bytes, capacity_);
  std::unique_lock lock(lock_);
  if (!freed_.wait_for(lock, patience, [&] { return reserved_ + bytes <= capacity_; })) return std::nullopt;
  reserved_ += bytes;
  peak_ = std::max(peak_, reserved_);
  return Reservation(this, bytes);
}

void DecodeBudget::give_back(std::uint64_t bytes) {
  {
    std::lock_guard lock(lock_);
    reserved_ -= bytes;
  }
  // Wakes all, since waiters want different amounts and the first may not fit.
  freed_.notify_all();
}

std::uint64_t DecodeBudget::peak_reserved() const {
  std::lock_guard lock(lock_);
  return peak_;
}

std::uint64_t decode_peak_bytes(const std::optional<PictureSize>& size) {
  // Widened before multiplying, so large claimed sizes do not overflow 32 bits.
  const std::uint64_t pixels = size ? std::uint64_t{size->width} * size->height : kMaxPixels;
  return pixels > kMaxPixels ? 0 : pixels * 5;  // above the limit the decoder refuses before it allocates
}

}  // namespace tovix_lib::basemaps
