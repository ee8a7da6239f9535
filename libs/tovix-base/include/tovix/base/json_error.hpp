#pragma once
// The failure of a JSON read: the reader's description of the fault and, when the JSON came from text, where in
// the text it was found. Callers show `to_string()` or pass the bare description on, as their message needs.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "tovix/base/error.hpp"

namespace tovix::json {

// Line is 1-based; column is the number of characters of that line read when the fault was found (0 before the
// first), so it points at the offending character itself.
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;

  bool operator==(const Position&) const = default;
};

struct ReadError {
  std::string description;           // e.g. "missing field `id`"
  std::optional<Position> position;  // none when read from an in-memory value

  // The description, then " at line L column C" when the position is known.
  std::string to_string() const;
  // A tovix::Error with the caller's code and to_string() as its message.
  Error to_error(std::string code) const { return Error{std::move(code), to_string()}; }

  bool operator==(const ReadError&) const = default;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

// The outcome of reading into an existing object.
using Status = std::expected<void, ReadError>;

}  // namespace tovix::json
