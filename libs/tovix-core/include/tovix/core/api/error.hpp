#pragma once
// The error of every cloud call, and the record in which commands hand it to the page.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tovix/base/error.hpp"

namespace tovix::api {

struct ApiError {
  std::string code;
  std::optional<std::uint16_t> status{};  // absent when no HTTP answer came
  std::optional<std::string> trace_id{};  // from the server's error body
  std::optional<std::string> message{};
  std::optional<nlohmann::json> details{};  // from the server's error body; may itself be JSON null

  // The command error record: "code", "status", "traceId", "developerMessage" and, only when there are details,
  // "details". Members come out in key order, which the page's error handling is written against.
  nlohmann::json to_json() &&;

  // The common failure value: the code, and the message when there is one.
  tovix::Error to_error() const { return tovix::Error{code, message.value_or("")}; }

  // An error made by the client itself: a code and at most a message.
  static ApiError local(std::string code, std::optional<std::string> message = std::nullopt) {
    ApiError error;
    error.code = std::move(code);
    error.message = std::move(message);
    return error;
  }
};

template <class T>
using ApiResult = std::expected<T, ApiError>;

}  // namespace tovix::api
