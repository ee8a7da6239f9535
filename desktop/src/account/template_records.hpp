#pragma once
// The service's catalogue of ready-made profile templates: one entry of the listing, one template in full with its
// assets and preview document, and the filters that narrow a listing. Written for the page in declared order,
// every member present, none as null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "account/profile_records.hpp"
#include "tovix/base/json_record.hpp"

namespace tovix_lib::profiles {

struct ProfileTemplateSummary {
  std::string slug;  // the template's key, and its path segment in the detail and import requests
  std::string title;
  std::string subtitle;
  std::string category;
  std::string locale;
  std::vector<std::string> tags;
  std::vector<std::string> channels;
  std::optional<std::string> min_client_version;
  std::optional<std::string> cover_thumbnail_url;
  std::uint32_t asset_count = 0;
  std::int32_t sort_order = 0;  // the catalogue's order; the listing keeps the service's order instead
  std::optional<std::string> updated_at;

  static auto json_record();
};

struct ProfileTemplateAsset {
  std::string asset_key;  // the preview's scenes name their guide images by it
  std::string content_type;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::string> thumbnail_url;
  std::optional<std::string> original_url;

  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("ProfileTemplateAsset", field("assetKey", &ProfileTemplateAsset::asset_key),
                               field("contentType", &ProfileTemplateAsset::content_type).or_default(),
                               field("width", &ProfileTemplateAsset::width).or_default(),
                               field("height", &ProfileTemplateAsset::height).or_default(),
                               field("thumbnailUrl", &ProfileTemplateAsset::thumbnail_url),
                               field("originalUrl", &ProfileTemplateAsset::original_url));
  }
};

// The summary's members at the top level of the same object, then the detail's own.
struct ProfileTemplateDetail : ProfileTemplateSummary {
  std::string description;
  std::string config_schema_version;
  std::optional<ProfileConfig> preview_config_data;
  std::vector<ProfileTemplateAsset> assets;

  static auto json_record();
};

// The summary's twelve fields as fields of `Owner` (the summary itself, or the detail that extends it).
template <class Owner>
auto template_summary_fields() {
  using tovix::json::field;
  using Text = std::string;
  using Texts = std::vector<std::string>;
  using Maybe = std::optional<std::string>;
  return std::make_tuple(
      field<Owner, Text>("slug", &Owner::slug), field<Owner, Text>("title", &Owner::title).or_default(),
      field<Owner, Text>("subtitle", &Owner::subtitle).or_default(),
      field<Owner, Text>("category", &Owner::category).or_default(),
      field<Owner, Text>("locale", &Owner::locale).or_default(), field<Owner, Texts>("tags", &Owner::tags).or_default(),
      field<Owner, Texts>("channels", &Owner::channels).or_default(),
      field<Owner, Maybe>("minClientVersion", &Owner::min_client_version),
      field<Owner, Maybe>("coverThumbnailUrl", &Owner::cover_thumbnail_url),
      field<Owner, std::uint32_t>("assetCount", &Owner::asset_count).or_default(),
      field<Owner, std::int32_t>("sortOrder", &Owner::sort_order).or_default(),
      field<Owner, Maybe>("updatedAt", &Owner::updated_at));
}

inline auto ProfileTemplateSummary::json_record() {
  return std::apply([](auto... fields) { return tovix::json::record("ProfileTemplateSummary", fields...); },
                    template_summary_fields<ProfileTemplateSummary>());
}

inline auto ProfileTemplateDetail::json_record() {
  using tovix::json::field;
  return std::apply(
      [](auto... fields) {
        return tovix::json::record(
            "ProfileTemplateDetail", fields..., field("description", &ProfileTemplateDetail::description).or_default(),
            field("configSchemaVersion", &ProfileTemplateDetail::config_schema_version).or_default(),
            field("previewConfigData", &ProfileTemplateDetail::preview_config_data),
            field("assets", &ProfileTemplateDetail::assets).or_default());
      },
      template_summary_fields<ProfileTemplateDetail>());
}

// The optional filters of a listing; an empty text is a filter too (sent with an empty value).
struct ProfileTemplateFilters {
  std::optional<std::string> category;
  std::optional<std::string> locale;
  std::optional<std::string> channel;
  std::optional<std::string> q;

  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("ProfileTemplateFilters", field("category", &ProfileTemplateFilters::category),
                               field("locale", &ProfileTemplateFilters::locale),
                               field("channel", &ProfileTemplateFilters::channel),
                               field("q", &ProfileTemplateFilters::q));
  }

  // "&category=...&locale=...&channel=...&q=..." for the present filters, in that order whatever order the page
  // gave them, each value percent-encoded.
  std::string query() const;
};

// Appends "&" name "=" and the value percent-encoded over its UTF-8 bytes (only letters, digits and "-._~" kept).
void append_query(std::string& query, std::string_view name, std::string_view value);

}  // namespace tovix_lib::profiles
