#pragma once
// What the capture's commands read and write besides their own records: a page's rectangle argument (x, y, width,
// height, also as an array of four) and a screen rectangle as the array the status records hold.

#include <optional>

#include <nlohmann/json.hpp>

#include "capture/capture_geometry.hpp"
#include "tovix/base/json_read.hpp"

namespace tovix_lib::capture {

// `Name::kName` is the record's name in the reader's error texts.
template <class Name>
struct RectArgs {
  double x = 0, y = 0, width = 0, height = 0;
  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record(Name::kName, field("x", &RectArgs::x), field("y", &RectArgs::y),
                               field("width", &RectArgs::width), field("height", &RectArgs::height))
        .accept_array();
  }
  ClientRect rect() const { return {x, y, width, height}; }
};

// [left, top, right, bottom], or null for none.
inline nlohmann::ordered_json rect_json(const std::optional<ScreenRect>& r) {
  if (!r) return nullptr;
  return nlohmann::ordered_json::array({r->left, r->top, r->right, r->bottom});
}

}  // namespace tovix_lib::capture
