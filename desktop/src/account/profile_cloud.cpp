#include "account/profile_cloud.hpp"

#include <string>

#include "tovix/base/encoding.hpp"
#include "tovix/base/json_write.hpp"
#include "tovix/core/api/paging.hpp"

namespace tovix_lib::profiles {

namespace {

// `prefix` and the id as one percent-encoded segment. "." and ".." would stay dot segments even encoded (URL
// parsers resolve "%2E" as well) and so move the request to another resource; no profile or template has them.
ApiResult<std::string> path_with(std::string_view prefix, std::string_view id, std::string_view suffix = "") {
  if (id == "." || id == "..")
    return std::unexpected(tovix::api::ApiError::local(
        "not_found", "\"" + std::string(id) + "\" names no profile or template: it cannot be a path segment"));
  return std::string(prefix) + tovix::percent_encode(id) + std::string(suffix);
}
ApiResult<std::string> profile_path(std::string_view profile_id, std::string_view suffix = "") {
  return path_with("/profiles/", profile_id, suffix);
}
ApiResult<std::string> template_path(std::string_view slug, std::string_view suffix = "") {
  return path_with("/profile-templates/", slug, suffix);
}

// One request with the session's credentials, its answer read as T.
template <class T>
ApiResult<T> request(ApiClient& client, std::string_view method, const ApiResult<std::string>& path,
                     std::string_view body, std::string_view language) {
  if (!path) return std::unexpected(path.error());
  auto text = client.send(method, *path, body, client.pick_credentials(), false, language);
  if (!text) return std::unexpected(std::move(text.error()));
  return ApiClient::read_answer<T>(*text);
}

}  // namespace

ApiResult<std::vector<ProfileSummary>> list_profiles(ApiClient& client, std::string_view language) {
  return tovix::api::list_all_pages<ProfileSummary>(client, "/profiles", "", language);
}

ApiResult<ProfileDetail> get_profile(ApiClient& client, std::string_view profile_id, std::string_view language) {
  return request<ProfileDetail>(client, "GET", profile_path(profile_id), "", language);
}

ApiResult<ProfileDetail> create_profile(ApiClient& client, const ProfileConfig& config, std::string_view language) {
  return request<ProfileDetail>(client, "POST", std::string("/profiles"), profile_write_body(config, std::nullopt),
                                language);
}

ApiResult<ProfileDetail> save_profile(ApiClient& client, std::string_view profile_id, std::uint32_t base_version,
                                      const ProfileConfig& config, std::string_view language) {
  return request<ProfileDetail>(client, "PUT", profile_path(profile_id), profile_write_body(config, base_version),
                                language);
}

ApiResult<ProfileDetail> duplicate_profile(ApiClient& client, std::string_view profile_id, std::string_view language) {
  return request<ProfileDetail>(client, "POST", profile_path(profile_id, "/duplicate"), "", language);
}

ApiResult<void> delete_profile(ApiClient& client, std::string_view profile_id, std::string_view language) {
  const auto path = profile_path(profile_id);
  if (!path) return std::unexpected(path.error());
  auto answer = client.send("DELETE", *path, "", client.pick_credentials(), false, language);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

ApiResult<ProfileDetail> import_profile_template(ApiClient& client, std::string_view slug, std::string_view name,
                                                 std::string_view language) {
  tovix::json::Writer body;
  body.begin_object();
  body.member("name", name);
  body.end_object();
  return request<ProfileDetail>(client, "POST", template_path(slug, "/import"), body.text(), language);
}

ApiResult<std::vector<ProfileTemplateSummary>> list_profile_templates(ApiClient& client,
                                                                      const ProfileTemplateFilters& filters,
                                                                      std::string_view language) {
  return tovix::api::list_all_pages<ProfileTemplateSummary>(client, "/profile-templates", filters.query(), language);
}

ApiResult<ProfileTemplateDetail> get_profile_template(ApiClient& client, std::string_view slug,
                                                      std::string_view language) {
  return request<ProfileTemplateDetail>(client, "GET", template_path(slug), "", language);
}

}  // namespace tovix_lib::profiles
