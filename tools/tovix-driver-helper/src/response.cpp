#include "response.hpp"

#include "cli.hpp"

namespace tovix::driver_helper {

HelperResponse HelperResponse::success(HelperPayload payload) {
  return HelperResponse{true, std::move(payload), std::nullopt, kHelperVersion, kPlatform, std::nullopt};
}

HelperResponse HelperResponse::failure(HelperError error) {
  return HelperResponse{false, std::nullopt, std::move(error), kHelperVersion, kPlatform, std::nullopt};
}

Result<std::string> serialize_response(const HelperResponse& response) {
  // The writer replaces invalid UTF-8 and writes non-finite numbers as null, so every value has a JSON form.
  return json::to_text(response);
}

}  // namespace tovix::driver_helper
