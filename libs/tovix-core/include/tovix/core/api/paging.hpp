#pragma once
// Listings the service answers page by page (profiles, templates, base maps): the page record, and the walk that
// asks for page 1, 2, ... and joins their rows. Only the presence of `next` says that another page follows; its
// text is never used to build a request.
//
// The walk does not trust the service to end it: a listing that runs past `max_pages` fails with
// "invalid_response" instead of looping. Markers are not compared: a service may well send the same text (often
// "") on every page. A failure on any page fails the whole listing; no partial list comes back.
//
//   auto rows = list_all_pages<ProfileSummary>(client, EndpointId::profiles_list, "", language);

#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/base/json_record.hpp"
#include "tovix/core/api/client.hpp"

namespace tovix::api {

// One page of a list endpoint. Refused when it is no object, lacks `results`, or repeats a member.
template <class Row>
struct Paginated {
  std::optional<std::string> next;  // present (even empty): another page follows
  std::vector<Row> results;

  static auto json_record() {
    using json::field;
    return json::record("Paginated", field("next", &Paginated::next), field("results", &Paginated::results));
  }
};

inline constexpr std::uint32_t kListPageSize = 100;
// 100 000 rows: far beyond any library a person keeps, well short of a service that never says "last page".
inline constexpr std::uint32_t kMaxListPages = 1000;

// The answer text of one page, by its number (from 1).
using PageFetch = std::function<ApiResult<std::string>(std::uint32_t page)>;

// The text of the walk's failure when the listing has not ended after `max_pages` pages.
std::string page_limit_message(std::uint32_t max_pages);

template <class Row>
ApiResult<std::vector<Row>> read_all_pages(const PageFetch& fetch, std::uint32_t max_pages = kMaxListPages) {
  std::vector<Row> rows;
  for (std::uint32_t page = 1; page <= max_pages; ++page) {
    auto text = fetch(page);
    if (!text) return std::unexpected(std::move(text.error()));
    auto answer = ApiClient::read_answer<Paginated<Row>>(*text);
    if (!answer) return std::unexpected(std::move(answer.error()));
    rows.insert(rows.end(), std::make_move_iterator(answer->results.begin()),
                std::make_move_iterator(answer->results.end()));
    if (!answer->next) return rows;
  }
  return std::unexpected(ApiError::local("invalid_response", page_limit_message(max_pages)));
}

// The listing row `id` (its path ends in "page={n}") for N = 1, 2, ..., each followed by `extra_query` (each part
// "&name=value", already encoded); the credentials are picked once, before page 1, and serve every page.
template <class Row>
ApiResult<std::vector<Row>> list_all_pages(ApiClient& client, EndpointId id, std::string_view extra_query,
                                           std::string_view language, std::uint32_t max_pages = kMaxListPages) {
  const Credentials credentials = client.credentials_for(id);
  return read_all_pages<Row>(
      [&](std::uint32_t page) {
        const std::string number = std::to_string(page);
        return client.call(id, {{number}, extra_query}, "", credentials, language);
      },
      max_pages);
}

}  // namespace tovix::api
