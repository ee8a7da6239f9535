#pragma once
// The records in which the profile library travels between the cloud service, this program and the page: the
// profile document with its scenes, one row of the profile list, and a profile as the service returns it.
//
// The document is typed only as far as this program needs it. Everything else (every mapping, and every member
// of the document or of a scene not named here, such as "globalSettings") is carried untouched, so a document
// makes the round trip editor -> service -> editor without losing a member. Written back, typed members come
// first in their fixed order and the carried ones follow in byte order of key; optional members that are none
// are left out inside the document, while a row or a detail writes every member, none as null.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tovix/base/json_read.hpp"
#include "tovix/base/json_record.hpp"
#include "tovix/base/json_value.hpp"

namespace tovix_lib::profiles {

using Carried = std::map<std::string, nlohmann::json>;

struct Scene {
  std::string id;
  std::string name;
  std::vector<std::string> base_map_ids;
  std::optional<std::string> default_base_map_id;
  std::vector<nlohmann::json> mappings;  // the editor's mapping objects, never read here
  Carried extra;

  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("Scene", field("id", &Scene::id), field("name", &Scene::name).or_default(),
                               field("baseMapIds", &Scene::base_map_ids).or_default(),
                               field("defaultBaseMapId", &Scene::default_base_map_id).omit_if_none(),
                               field("mappings", &Scene::mappings).or_default())
        .keep_unknown(&Scene::extra);
  }
};

// The profile document.
struct ProfileConfig {
  std::string schema_version = "1.0";
  std::optional<std::string> profile_id;
  std::optional<std::string> min_client_version;
  std::string name;
  std::vector<std::string> channels;
  std::vector<Scene> scenes;
  Carried extra;

  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("ProfileConfig",
                               field("schemaVersion", &ProfileConfig::schema_version).or_default("1.0"),
                               field("profileId", &ProfileConfig::profile_id).omit_if_none(),
                               field("minClientVersion", &ProfileConfig::min_client_version).omit_if_none(),
                               field("name", &ProfileConfig::name).or_default(),
                               field("channels", &ProfileConfig::channels).or_default(),
                               field("scenes", &ProfileConfig::scenes).or_default())
        .keep_unknown(&ProfileConfig::extra);
  }
};

// One row of the profile list. `currentVersion` is what the page sends back as the base version of its next save.
struct ProfileSummary {
  std::string id;
  std::string name;
  std::string app_name;
  std::string package_name;
  std::vector<std::string> channels;
  std::string status;
  std::optional<std::uint32_t> current_version;
  std::optional<std::string> current_version_id;
  std::string config_schema_version;  // absent: empty, not "1.0"
  std::optional<std::string> min_client_version;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;

  static auto json_record();
};

// A profile as get, create, save, duplicate and template import return it: the row's members, then the document.
// Written for the page with all thirteen members, `id` first and `configData` (or null) last.
struct ProfileDetail : ProfileSummary {
  std::optional<ProfileConfig> config_data;

  static auto json_record();
};

// The row's twelve fields as fields of `Owner` (the row itself, or a record that extends it).
template <class Owner>
auto summary_fields() {
  using tovix::json::field;
  using Text = std::string;
  using Texts = std::vector<std::string>;
  using Maybe = std::optional<std::string>;
  return std::make_tuple(field<Owner, Text>("id", &Owner::id), field<Owner, Text>("name", &Owner::name).or_default(),
                         field<Owner, Text>("appName", &Owner::app_name).or_default(),
                         field<Owner, Text>("packageName", &Owner::package_name).or_default(),
                         field<Owner, Texts>("channels", &Owner::channels).or_default(),
                         field<Owner, Text>("status", &Owner::status).or_default(),
                         field<Owner, std::optional<std::uint32_t>>("currentVersion", &Owner::current_version),
                         field<Owner, Maybe>("currentVersionId", &Owner::current_version_id),
                         field<Owner, Text>("configSchemaVersion", &Owner::config_schema_version).or_default(),
                         field<Owner, Maybe>("minClientVersion", &Owner::min_client_version),
                         field<Owner, Maybe>("createdAt", &Owner::created_at),
                         field<Owner, Maybe>("updatedAt", &Owner::updated_at));
}

inline auto ProfileSummary::json_record() {
  return std::apply([](auto... fields) { return tovix::json::record("ProfileSummary", fields...); },
                    summary_fields<ProfileSummary>());
}

inline auto ProfileDetail::json_record() {
  return std::apply(
      [](auto... fields) {
        return tovix::json::record("ProfileDetail", fields...,
                                   tovix::json::field("configData", &ProfileDetail::config_data));
      },
      summary_fields<ProfileDetail>());
}

// The document the page passes as `config`. The page's members are visited in byte order of key, one value per
// key (a repeated key keeps its later value), as for any parsed argument; the description of the first fault
// carries no position.
tovix::json::ReadResult<ProfileConfig> read_profile_config(const tovix::json::Value& value);
// read_profile_config as the reading of an argument record's field.
tovix::json::Status read_config_field(const tovix::json::Value& value, const tovix::json::ReadContext& context,
                                      ProfileConfig& out);

// The create (no base version) or save body: baseVersion, name, channels, configSchemaVersion, configData.
std::string profile_write_body(const ProfileConfig& config, std::optional<std::uint32_t> base_version);

}  // namespace tovix_lib::profiles
