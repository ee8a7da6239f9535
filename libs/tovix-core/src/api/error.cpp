#include "tovix/core/api/error.hpp"

namespace tovix::api {

namespace {
nlohmann::json optional_string(std::optional<std::string>& value) {
  return value ? nlohmann::json(std::move(*value)) : nlohmann::json(nullptr);
}
}  // namespace

nlohmann::json ApiError::to_json() && {
  // nlohmann::json keeps object members in key order, so the text reads code, details, developerMessage,
  // status, traceId whatever the order below.
  nlohmann::json record = nlohmann::json::object();
  record["code"] = std::move(code);
  record["status"] = status ? nlohmann::json(*status) : nlohmann::json(nullptr);
  record["traceId"] = optional_string(trace_id);
  record["developerMessage"] = optional_string(message);
  if (details) record["details"] = std::move(*details);
  return record;
}

}  // namespace tovix::api
