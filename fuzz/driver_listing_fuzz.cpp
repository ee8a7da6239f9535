// The driver helper's reading of the driver-store tool's listing: every entry it returns is a published driver
// with trimmed values, told ours or not by the same rule as a single entry, written as JSON that reads back the
// same; line ends of either kind give the same listing.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "temp_drivers.hpp"
#include "driver_store_tool.hpp"
#include "text.hpp"
#include "tovix/base/json.hpp"

namespace {

namespace helper = tovix::driver_helper;
using tovix::fuzz::check;
constexpr std::string_view kSigner = "Tovix Test Signer";

void check_value(const std::optional<std::string>& value) {
  if (!value) return;
  check(!value->empty() && helper::trim_unicode_space(*value) == *value, "a listed value is trimmed and not empty");
}

std::string with_crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tovix::fuzz::text_of(data, size);
  const auto listing = helper::commands::parse_driver_listing(text, kSigner);
  for (const auto& d : listing) {
    check(helper::is_published_name(d.published_name), "every entry is a published driver");
    for (const auto* value :
         {&d.original_name, &d.provider_name, &d.class_name, &d.class_guid, &d.driver_version, &d.signer_name})
      check_value(*value);
    check(d.is_tovix == helper::commands::is_tovix_driver(d, kSigner), "ours by the single-entry rule");
  }
  const std::string written = tovix::json::to_text(listing);
  const auto back = tovix::json::from_text<std::vector<helper::TempDriver>>(written);
  check(back.has_value() && tovix::json::to_text(*back) == written, "the listing's JSON reads back the same");
  check(tovix::json::to_text(helper::commands::parse_driver_listing(with_crlf(text), kSigner)) == written,
        "CR LF line ends give the same listing");
  return 0;
}
