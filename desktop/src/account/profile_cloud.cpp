/*
 * Turns each profile or template operation into an endpoint id, a path target, a body and a
 * language for the client. Calls that answer with one record share `request`, which passes a
 * failed call's error on or parses the answer; the two listings go through the paging helper
 * instead. No state is kept here between calls.
 */
#include "account/profile_cloud.hpp"

#include <string>

#include "tovix/base/json_write.hpp"
#include "tovix/core/api/paging.hpp"

namespace tovix_lib::profiles {

namespace {

using tovix::api::EndpointId;
using tovix::api::EndpointTarget;

// One request with the session's credentials, its answer read as T.
template <class T>
ApiResult<T> request(ApiClient& client, EndpointId id, const EndpointTarget& target, std::string_view body,
                     std::string_view language) {
  auto text = client.call(id, target, body, language);
  if (!text) return std::unexpected(std::move(text.error()));
  // Reached only once the call has succeeded, so a create or save that fails here may still have
  // taken effect on the service.
  return ApiClient::read_answer<T>(*text);
}

}  // namespace

ApiResult<std::vector<ProfileSummary>> list_profiles(ApiClient& client, std::string_view language) {
  return tovix::api::list_all_pages<ProfileSummary>(client, EndpointId::profiles_list, "", language);
}

ApiResult<ProfileDetail> get_profile(ApiClient& client, std::string_view profile_id, std::string_view language) {
  return request<ProfileDetail>(client, EndpointId::profile_get, {{profile_id}}, "", language);
}

ApiResult<ProfileDetail> create_profile(ApiClient& client, const ProfileConfig& config, std::string_view language) {
  // With `std::nullopt` the body has no baseVersion member. The temporary string lives until
  // `request` returns, so the view of it stays valid.
  return request<ProfileDetail>(client, EndpointId::profile_create, {}, profile_write_body(config, std::nullopt),
                                language);
}

ApiResult<ProfileDetail> save_profile(ApiClient& client, std::string_view profile_id, std::uint32_t base_version,
                                      const ProfileConfig& config, std::string_view language) {
  // The version is written whenever it is present, whatever its value: 7 gives `"baseVersion":7`,
  // and 0 is still sent as 0.
  return request<ProfileDetail>(client, EndpointId::profile_save, {{profile_id}},
                                profile_write_body(config, base_version), language);
}

ApiResult<ProfileDetail> duplicate_profile(ApiClient& client, std::string_view profile_id, std::string_view language) {
  // Only the id is sent, so edits the page has not saved cannot reach the copy.
  return request<ProfileDetail>(client, EndpointId::profile_duplicate, {{profile_id}}, "", language);
}

ApiResult<void> delete_profile(ApiClient& client, std::string_view profile_id, std::string_view language) {
  // Going through `request` would let an unreadable body fail a deletion the service had already
  // accepted.
  auto answer = client.call(EndpointId::profile_delete, {{profile_id}}, "", language);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

ApiResult<ProfileDetail> import_profile_template(ApiClient& client, std::string_view slug, std::string_view name,
                                                 std::string_view language) {
  // The name "Racing" gives `{"name":"Racing"}`; the slug travels in the path instead.
  tovix::json::Writer body;
  body.begin_object();
  body.member("name", name);
  body.end_object();
  return request<ProfileDetail>(client, EndpointId::template_import, {{slug}}, body.text(), language);
}

ApiResult<std::vector<ProfileTemplateSummary>> list_profile_templates(ApiClient& client,
                                                                      const ProfileTemplateFilters& filters,
                                                                      std::string_view language) {
  return tovix::api::list_all_pages<ProfileTemplateSummary>(client, EndpointId::templates_list, filters.query(),
                                                            language);
}

ApiResult<ProfileTemplateDetail> get_profile_template(ApiClient& client, std::string_view slug,
                                                      std::string_view language) {
  // The same slug passed to `import_profile_template` yields a `ProfileDetail`, not this template
  // record.
  return request<ProfileTemplateDetail>(client, EndpointId::template_get, {{slug}}, "", language);
}

}  // namespace tovix_lib::profiles
