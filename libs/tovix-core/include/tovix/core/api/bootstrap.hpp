/*
 * Holds the records that a bootstrap answer is read into, and declares the merge that turns the
 * service's list of signed paths into the client's own. Bootstrap is the root, with BootstrapApi
 * (and its Maintenance) and BootstrapSecurity nested in it. Each record's json_record() ties JSON
 * names to members, and the same table serves for reading the answer and for writing it back to
 * the page. ApiClient::fetch_bootstrap() obtains the record, and a non-empty list in `security`
 * then widens the list that send() consults when it decides whether to sign.
 */
#pragma once
// The service's description of itself for this client (POST /bootstrap). The client acts on one member, the paths
// the service wants signed; the rest is handed to the page as read, in this member order.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tovix/base/json_read.hpp"
#include "tovix/base/json_record.hpp"

namespace tovix::api {

// Both members have defaults, so an empty object reads as no maintenance with an empty message.
struct Maintenance {
  bool enabled = false;
  std::string message;

  static auto json_record() {
    using json::field;
    return json::record("Maintenance", field("enabled", &Maintenance::enabled).or_default(),
                        field("message", &Maintenance::message).or_default())
        .accept_array();
  }
};

struct BootstrapApi {
  // Optional keeps "not sent" apart from an empty text, and the page gets that difference back.
  std::optional<std::string> base_url;
  std::optional<std::string> min_supported_client_version;
  std::optional<std::string> latest_client_version;
  // A plain bool with a default: an absent member reads as false and can't be told from a sent
  // false.
  bool force_update = false;
  std::optional<std::string> update_url;
  Maintenance maintenance;

  static auto json_record() {
    using json::field;
    return json::record("BootstrapApi", field("baseUrl", &BootstrapApi::base_url),
                        field("minSupportedClientVersion", &BootstrapApi::min_supported_client_version),
                        field("latestClientVersion", &BootstrapApi::latest_client_version),
                        field("forceUpdate", &BootstrapApi::force_update).or_default(),
                        field("updateUrl", &BootstrapApi::update_url),
                        field("maintenance", &BootstrapApi::maintenance).or_default())
        .accept_array();
  }
};

// Absent and null both read as the empty list.
json::Status read_template_list(const json::Value& value, const json::ReadContext& context,
                                std::vector<std::string>& out);

struct BootstrapSecurity {
  bool https_required = false;
  bool anonymous_required = false;
  // Added to the built-in templates, never replacing them: with two entries here, one of them
  // already built in, the merged list grows by one. The comparison is by exact bytes, so an entry
  // differing only in letter case counts as new.
  std::vector<std::string> request_signature_required_for;
  std::optional<std::string> signature_algorithm;
  // Signed and optional, so an absent limit stays distinct from a limit of 0.
  std::optional<std::int64_t> timestamp_max_skew_seconds;

  static auto json_record() {
    using json::field;
    // read_template_list makes a null list count as empty, which leaves the client's list as it
    // was.
    return json::record("BootstrapSecurity", field("httpsRequired", &BootstrapSecurity::https_required).or_default(),
                        field("anonymousRequired", &BootstrapSecurity::anonymous_required).or_default(),
                        field("requestSignatureRequiredFor", &BootstrapSecurity::request_signature_required_for)
                            .or_default()
                            .read_with(read_template_list),
                        field("signatureAlgorithm", &BootstrapSecurity::signature_algorithm),
                        field("timestampMaxSkewSeconds", &BootstrapSecurity::timestamp_max_skew_seconds))
        .accept_array();
  }
};

struct Bootstrap {
  std::optional<std::string> server_time;
  std::optional<std::string> environment;
  BootstrapApi api;
  BootstrapSecurity security;
  // Passed through untouched; absent reads as null.
  std::optional<nlohmann::json> limits;
  std::optional<nlohmann::json> features;
  std::optional<nlohmann::json> endpoints;
  std::optional<nlohmann::json> config;
  std::optional<nlohmann::json> notices;

  static auto json_record() {
    using json::field;
    // The order of these field() calls sets the order of the written members, so a new member's
    // place here shows in the page's JSON. `api` and `security` carry no or_default(), unlike
    // `maintenance` in BootstrapApi.
    return json::record("Bootstrap", field("serverTime", &Bootstrap::server_time),
                        field("environment", &Bootstrap::environment), field("api", &Bootstrap::api),
                        field("security", &Bootstrap::security), field("limits", &Bootstrap::limits),
                        field("features", &Bootstrap::features), field("endpoints", &Bootstrap::endpoints),
                        field("config", &Bootstrap::config), field("notices", &Bootstrap::notices))
        .accept_array();
  }
};

// The built-in templates followed by each server entry not yet in the list (exact byte comparison).
std::vector<std::string> widened_signature_list(const std::vector<std::string>& server_entries);

}  // namespace tovix::api
