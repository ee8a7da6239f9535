/*
 * Builds the query text of a template listing from the filters that are present, percent-encoding
 * values but not names.
 */
#include "account/template_records.hpp"

#include "tovix/base/encoding.hpp"

namespace tovix_lib::profiles {

void append_query(std::string& query, std::string_view name, std::string_view value) {
  query += '&';
  query += name;
  query += '=';
  query += tovix::percent_encode(value);
}

std::string ProfileTemplateFilters::query() const {
  std::string out;
  const std::pair<std::string_view, const std::optional<std::string>*> filters[] = {
      {"category", &category}, {"locale", &locale}, {"channel", &channel}, {"q", &q}};
  // Tests presence, not content: a `locale` holding "" still adds "&locale=", while an absent one
  // adds nothing.
  for (const auto& [name, value] : filters)
    if (*value) append_query(out, name, **value);
  return out;
}

}  // namespace tovix_lib::profiles
