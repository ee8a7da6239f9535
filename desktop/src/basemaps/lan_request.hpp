#pragma once
// The small texts of the LAN upload server's requests and answers: the target's path and query, query values,
// the upload's language, JSON strings and the event payload.

#include <optional>
#include <string>
#include <string_view>

namespace tovix_lib::lan_upload {

struct Target {
  std::string_view path;
  std::string_view query;  // empty when there is no "?"
};

// Split at the first "?".
Target split_target(std::string_view target);

// The first "key=value" piece of the query whose key matches exactly, decoded ("+" as space, "%XX" as the byte, a
// stray "%" kept), as UTF-8 with invalid sequences replaced; none when no piece matches.
std::optional<std::string> query_param(std::string_view query, std::string_view key);

// "zh-CN" when the lower-cased Accept-Language value contains "zh" anywhere, else "en-US".
std::string upload_language(std::string_view accept_language);

// The text in quotation marks: \\ \" \t \n \r escaped by name, other control characters as \u00xx, invalid
// UTF-8 as U+FFFD (the JSON writer's quoting).
std::string json_string(std::string_view text);

// {"ok":false,"code":CODE}
std::string error_body(std::string_view code);

struct LanUploadEvent {
  std::string phase;  // "connected", "uploading", "done" or "error"
  std::string token;  // "" for the trusted phone
  std::optional<std::string> filename = std::nullopt;
  std::optional<std::string> basemap_json = std::nullopt;  // the created base map's record, embedded as it stands
  std::optional<std::string> code = std::nullopt;
};

// The payload of "tovix://lan-upload", members in order, unset ones left out.
std::string event_json(const LanUploadEvent& event);

}  // namespace tovix_lib::lan_upload
