// The driver helper's USB id readers: components put back together give the id, a hex byte reads back from its
// own text, a supported hardware id has the USB\VID_xxxx&PID_yyyy[&MI_zz] shape in either case, and the class
// triple of compatible ids does not depend on their letter case.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "inf.hpp"
#include "text.hpp"
#include "tovix/base/ascii.hpp"
#include "usb_ids.hpp"

namespace helper = tovix::driver_helper;
using tovix::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view id = tovix::fuzz::text_of(data, size);

  const auto components = helper::id_components(id);
  std::string joined;
  std::size_t at = 0;
  for (std::size_t i = 0; i < components.size(); ++i) {
    check(components[i].find_first_of("\\&") == std::string_view::npos, "a component holds no separator");
    joined += components[i];
    at += components[i].size();
    if (i + 1 < components.size()) joined += id[at++];
  }
  check(joined == id, "the components and separators are the id");

  if (const auto byte = helper::parse_hex_byte(id)) {
    const auto text = helper::byte_text(byte);
    check(text && text->size() == 4 && helper::parse_hex_byte(text->substr(2)) == byte, "a byte reads from its text");
    check(helper::parse_hex_byte(tovix::ascii::upper(id)) == byte, "hex digits of either case");
  }

  if (helper::bind::is_supported_hardware_id(id)) {
    check(id.size() == 21 || id.size() == 27, "USB\\VID_xxxx&PID_yyyy, with &MI_zz or not");
    check(helper::bind::is_supported_hardware_id(tovix::ascii::upper(id)) &&
              helper::bind::is_supported_hardware_id(tovix::ascii::lower(id)),
          "upper or lower case alike");
    check(components.size() == 3 || components.size() == 4, "the id's components are the shape's");
  }

  const auto triple = helper::parse_class_triple({std::string(id)});
  const auto lower = helper::parse_class_triple({tovix::ascii::lower(id)});
  check(triple.class_code == lower.class_code && triple.subclass == lower.subclass && triple.protocol == lower.protocol,
        "the class triple ignores letter case");
  return 0;
}
