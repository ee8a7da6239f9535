/*
 * Builds Error values from operating system failures, given either an errno-style number or a
 * std::error_code. Both forms render their text the same way and meet in os_failure, which keeps
 * the number beside the message.
 */
#include "tovix/base/error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace tovix {
namespace {

std::string quoted(std::string_view description, int number) {
  return fmt::format("{} (os error {})", description, number);
}

std::unexpected<Error> os_failure(std::string code, std::string text, int number, std::string_view context) {
  // An empty context leaves the text bare, without a leading colon; otherwise it reads like
  // "context: description (os error 2)".
  std::string message = context.empty() ? std::move(text) : fmt::format("{}: {}", context, text);
  return std::unexpected<Error>(Error{std::move(code), std::move(message), number});
}

}  // namespace

std::string os_error_text(int error) { return quoted(std::strerror(error), error); }

std::string os_error_text(const std::error_code& error) { return quoted(error.message(), error.value()); }

std::unexpected<Error> fail_os(std::string code, int error, std::string_view context) {
  return os_failure(std::move(code), os_error_text(error), error, context);
}

std::unexpected<Error> fail_os(std::string code, const std::error_code& error, std::string_view context) {
  return os_failure(std::move(code), os_error_text(error), error.value(), context);
}

}  // namespace tovix
