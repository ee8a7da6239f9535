#pragma once
// The one failure value of Tovix: a stable snake_case code that callers branch on, a message for people, and the
// system's error number where the system refused. Also the one way to say a system error in a message.

#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace tovix {

struct Error {
  std::string code;
  std::string message;
  int os_error = 0;  // the system's error number (errno) behind the failure; 0 when the system said nothing

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for `return fail("code", "message");` in functions returning Result<T>.
inline std::unexpected<Error> fail(std::string code, std::string message = {}) {
  return std::unexpected<Error>(Error{std::move(code), std::move(message)});
}

// The system's text for an error number, as every message quotes it: "No such file or directory (os error 2)".
std::string os_error_text(int error);
// The same for an error code: its category's description, then "(os error N)".
std::string os_error_text(const std::error_code& error);

// A failure the system reported: the message is "<context>: <the system's text>" (the text alone when there is no
// context), and the error keeps the number for callers that branch on it.
std::unexpected<Error> fail_os(std::string code, int error, std::string_view context = {});
std::unexpected<Error> fail_os(std::string code, const std::error_code& error, std::string_view context = {});

inline std::ostream& operator<<(std::ostream& out, const Error& error) {
  out << error.code;
  if (!error.message.empty()) out << ": " << error.message;
  return out;
}

}  // namespace tovix
