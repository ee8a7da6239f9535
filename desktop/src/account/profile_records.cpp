#include "account/profile_records.hpp"

#include "tovix/base/json_write.hpp"

namespace tovix_lib::profiles {

tovix::json::ReadResult<ProfileConfig> read_profile_config(const tovix::json::Value& value) {
  // Through the generic value: keys come in byte order, once each, as the page's parsed argument holds them, so
  // the first fault named is that of the lowest key whatever order the page wrote. Both trees keep the reader's
  // depth limit.
  auto ordered = tovix::json::Value::from_nlohmann(value.to_nlohmann());
  if (!ordered) return std::unexpected(std::move(ordered.error()));
  return tovix::json::from_value<ProfileConfig>(std::move(*ordered));
}

tovix::json::Status read_config_field(const tovix::json::Value& value, const tovix::json::ReadContext&,
                                      ProfileConfig& out) {
  auto config = read_profile_config(value);
  if (!config) return std::unexpected(std::move(config.error()));
  out = std::move(*config);
  return {};
}

std::string profile_write_body(const ProfileConfig& config, std::optional<std::uint32_t> base_version) {
  tovix::json::Writer w;
  w.begin_object();
  if (base_version) w.member("baseVersion", *base_version);
  w.member("name", config.name);
  w.member("channels", config.channels);
  w.member("configSchemaVersion", config.schema_version);
  w.member("configData", config);
  w.end_object();
  return w.take();
}

}  // namespace tovix_lib::profiles
