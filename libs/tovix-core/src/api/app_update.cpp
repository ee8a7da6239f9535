/*
 * Sends the update query with no body and passes on the answer's optional update, so a successful
 * call may still hold no update.
 */
#include "tovix/core/api/app_update.hpp"

#include "tovix/core/api/client.hpp"

namespace tovix::api {

ApiResult<std::optional<AppUpdateInfo>> ApiClient::check_app_update(std::string_view language) {
  auto text = call(EndpointId::app_update, {}, "", language);
  if (!text) return std::unexpected(std::move(text.error()));
  auto answer = read_answer<AppUpdateResponse>(*text);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::move(answer->update);
}

}  // namespace tovix::api
