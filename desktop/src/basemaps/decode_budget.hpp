#pragma once
// The memory that pictures being decoded and re-encoded may take at once, shared by every upload (phones, the
// desktop). Each normalisation reserves what its picture will need, by the size its header claims, before a pixel
// is decoded, and waits its turn while others hold the budget; a picture that needs more than the whole budget
// runs alone. So eight picture bombs posted together are decoded one after another instead of at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "basemaps/picture_size.hpp"

namespace tovix_lib::basemaps {

class DecodeBudget {
 public:
  explicit DecodeBudget(std::uint64_t capacity_bytes) : capacity_(capacity_bytes) {}

  // The program's budget: a 64-megapixel picture fits, with room for phone screenshots beside it.
  static DecodeBudget& shared();

  class Reservation {
   public:
    Reservation(Reservation&& other) noexcept : owner_(other.owner_), bytes_(other.bytes_) { other.owner_ = nullptr; }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    Reservation& operator=(Reservation&&) = delete;
    ~Reservation();

   private:
    friend class DecodeBudget;
    Reservation(DecodeBudget* owner, std::uint64_t bytes) : owner_(owner), bytes_(bytes) {}
    DecodeBudget* owner_;
    std::uint64_t bytes_;
  };

  // Waits until `bytes` (cut to the whole budget) are free, at most `patience`; none when it ran out.
  std::optional<Reservation> reserve(std::uint64_t bytes, std::chrono::milliseconds patience);

  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t peak_reserved() const;  // the most ever held at once

 private:
  void give_back(std::uint64_t bytes);

  const std::uint64_t capacity_;
  mutable std::mutex lock_;  // guards reserved_ and peak_
  std::condition_variable freed_;
  std::uint64_t reserved_ = 0;
  std::uint64_t peak_ = 0;
};

// What decoding and re-encoding a picture of `size` takes at its peak: the decoder's buffer (up to four bytes a
// pixel before transparency is flattened) and the encoder's output beside it. Unknown size: the largest picture.
std::uint64_t decode_peak_bytes(const std::optional<PictureSize>& size);

}  // namespace tovix_lib::basemaps
