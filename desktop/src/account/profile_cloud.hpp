#pragma once
// The cloud requests of the profile library and the template catalogue. Each is a blocking call made from a
// command's job: it picks the credentials once, sends through the client's pipeline (which signs when the path is
// listed), and reads the answer strictly, an unreadable one failing with "invalid_response". Ids and slugs go
// into the path as one percent-encoded segment, so no id can add a segment or a query.

#include <cstdint>
#include <string_view>
#include <vector>

#include "account/profile_records.hpp"
#include "account/template_records.hpp"
#include "tovix/core/api/client.hpp"

namespace tovix_lib::profiles {

using tovix::api::ApiClient;
using tovix::api::ApiResult;

// Every page of GET /profiles, joined in order.
ApiResult<std::vector<ProfileSummary>> list_profiles(ApiClient& client, std::string_view language);
ApiResult<ProfileDetail> get_profile(ApiClient& client, std::string_view profile_id, std::string_view language);
ApiResult<ProfileDetail> create_profile(ApiClient& client, const ProfileConfig& config, std::string_view language);
// Refused by the service with "version_conflict" when the profile changed after `base_version`.
ApiResult<ProfileDetail> save_profile(ApiClient& client, std::string_view profile_id, std::uint32_t base_version,
                                      const ProfileConfig& config, std::string_view language);
ApiResult<ProfileDetail> duplicate_profile(ApiClient& client, std::string_view profile_id, std::string_view language);
// Any successful answer counts as deleted; its body is not read.
ApiResult<void> delete_profile(ApiClient& client, std::string_view profile_id, std::string_view language);
ApiResult<ProfileDetail> import_profile_template(ApiClient& client, std::string_view slug, std::string_view name,
                                                 std::string_view language);

// Every page of GET /profile-templates with the present filters, joined in order.
ApiResult<std::vector<ProfileTemplateSummary>> list_profile_templates(ApiClient& client,
                                                                      const ProfileTemplateFilters& filters,
                                                                      std::string_view language);
ApiResult<ProfileTemplateDetail> get_profile_template(ApiClient& client, std::string_view slug,
                                                      std::string_view language);

}  // namespace tovix_lib::profiles
