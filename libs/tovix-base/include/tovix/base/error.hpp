#pragma once
// The one failure value of Tovix: a stable snake_case code that callers branch on, and a message for people.

#include <expected>
#include <ostream>
#include <string>
#include <utility>

namespace tovix {

struct Error {
  std::string code;
  std::string message;

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for `return fail("code", "message");` in functions returning Result<T>.
inline std::unexpected<Error> fail(std::string code, std::string message = {}) {
  return std::unexpected<Error>(Error{std::move(code), std::move(message)});
}

inline std::ostream& operator<<(std::ostream& out, const Error& error) {
  out << error.code;
  if (!error.message.empty()) out << ": " << error.message;
  return out;
}

}  // namespace tovix
