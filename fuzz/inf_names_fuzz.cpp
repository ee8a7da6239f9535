// The driver helper's INF names: a published driver name ("oem", digits, ".inf") is told so in any letter case,
// and the name found in the tool's output is a token of one of its lines, standing in the output as found.

#include <cctype>
#include <cstdint>
#include <string>

#include "driver_store_tool.hpp"
#include "fuzz_check.hpp"
#include "install_tool.hpp"
#include "text.hpp"
#include "tovix/base/ascii.hpp"
#include "usb_ids.hpp"

namespace helper = tovix::driver_helper;
using tovix::fuzz::check;

namespace {

bool published_by_rule(std::string_view name) {
  const std::string lower = tovix::ascii::lower(name);
  if (!lower.starts_with("oem") || !lower.ends_with(".inf") || lower.size() < 8) return false;
  for (std::size_t i = 3; i + 4 < lower.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(lower[i]))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tovix::fuzz::text_of(data, size);
  const bool published = helper::is_published_name(text);
  check(published == published_by_rule(text), "a published name is oem, digits, .inf");
  check(helper::is_published_name(tovix::ascii::upper(text)) == published &&
            helper::is_published_name(tovix::ascii::lower(text)) == published,
        "letter case does not matter");

  // The name found is a token of one line, "oem" to ".inf" in any letter case; whether it is a well-formed
  // published name is checked where it is used.
  if (const auto found = helper::bind::find_published_inf(text)) {
    const std::string lower = tovix::ascii::lower(*found);
    check(lower.starts_with("oem") && lower.ends_with(".inf"), "the name found runs from oem to .inf");
    check(text.find(*found) != std::string_view::npos, "it stands in the output as found");
    check(found->find('\n') == std::string::npos && helper::trim_unicode_space(*found).size() == found->size(),
          "it is one token of one line");
  }
  return 0;
}
