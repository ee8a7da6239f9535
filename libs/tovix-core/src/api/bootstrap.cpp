/*
 * Fetches the bootstrap answer, sending the client's description as the body, and lets it widen
 * the set of paths whose requests are signed. The new list starts from the built-in defaults and
 * adds the server's entries, so an answer can add paths but not remove a default.
 */
#include "tovix/core/api/bootstrap.hpp"

#include "tovix/core/api/client.hpp"

namespace tovix::api {

json::Status read_template_list(const json::Value& value, const json::ReadContext& context,
                                std::vector<std::string>& out) {
  if (value.is_null()) {
    out.clear();
    return {};
  }
  return json::read_into(value, context, out);
}

// Built anew each time: an entry only an earlier answer had is dropped. Duplicates are skipped.
std::vector<std::string> widened_signature_list(const std::vector<std::string>& server_entries) {
  std::vector<std::string> list = default_signature_required_paths();
  for (const std::string& entry : server_entries) {
    if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(entry);
  }
  return list;
}

ApiResult<Bootstrap> ApiClient::fetch_bootstrap(std::string_view language) {
  const std::string body = client_info(language).to_json();
  auto text = call(EndpointId::bootstrap, {}, body, language);
  if (!text) return std::unexpected(std::move(text.error()));
  auto bootstrap = read_answer<Bootstrap>(*text);
  if (!bootstrap) return bootstrap;
  const auto& server_entries = bootstrap->security.request_signature_required_for;
  // An empty list, or a null read as one, leaves the present list in force.
  if (!server_entries.empty()) {
    // Built outside the lock and swapped in one step, so a request sees the old list or the new one.
    auto widened = widened_signature_list(server_entries);
    std::lock_guard lock(state_lock_);
    state_.signature_required_for = std::move(widened);
  }
  return bootstrap;
}

}  // namespace tovix::api
