#include "tovix/pal/hid_json.hpp"

namespace tovix::json {
namespace {

Status read_kind_name(const std::string& name, const Value& at, const ReadContext& c, pal::HidDeviceKind& out) {
  std::array<std::string_view, pal::kHidDeviceKinds.size()> names{};
  for (std::size_t i = 0; i < names.size(); ++i) {
    names[i] = pal::json_name(pal::kHidDeviceKinds[i]);
    if (names[i] == name) {
      out = pal::kHidDeviceKinds[i];
      return {};
    }
  }
  return std::unexpected(c.error(detail::unknown_variant(name, names.data(), names.size()), at));
}

}  // namespace

Status ReadTraits<pal::HidDeviceKind>::read(const Value& v, const ReadContext& c, pal::HidDeviceKind& out) {
  if (v.is_string()) return read_kind_name(v.as_string(), v, c, out);
  // The generic object form of a plain name: the name as the only key, null as its value.
  if (v.is_object() && v.members().size() == 1) {
    const Member& only = v.members().front();
    if (!only.value.is_null()) return std::unexpected(c.invalid_type(only.value, "unit variant"));
    return read_kind_name(only.key, v, c, out);
  }
  return std::unexpected(c.invalid_type(v, expected()));
}

}  // namespace tovix::json
