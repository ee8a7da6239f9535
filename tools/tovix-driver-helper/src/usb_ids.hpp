#pragma once
// Reading the parts of Windows USB ids: components split at "\" and "&", hex bytes, the class triple of the
// compatible ids.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovix::driver_helper {

struct ClassTriple {
  std::optional<std::uint8_t> class_code;
  std::optional<std::uint8_t> subclass;
  std::optional<std::uint8_t> protocol;
};

// The components of an id split at every "\" and every "&"; the last runs to the end.
std::vector<std::string_view> id_components(std::string_view id);

// An optional "+", then one or more hex digits of either case, value 0 to 255.
std::optional<std::uint8_t> parse_hex_byte(std::string_view text);

// The first CLASS_, SUBCLASS_ and PROT_ values that read, each on its own, across the ids in order.
ClassTriple parse_class_triple(const std::vector<std::string>& compatible_ids);

// "0x" and two lower-case hex digits, or none.
std::optional<std::string> byte_text(std::optional<std::uint8_t> value);

}  // namespace tovix::driver_helper
