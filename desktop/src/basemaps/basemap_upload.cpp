/*
 * Turns a picture file's bytes and name into an upload: cheap checks on both come first, then the
 * decoding, then the exchanges with the service. The first failure ends the call, so nothing is
 * sent for a picture that was refused. The text helpers clean the name byte by byte as UTF-8,
 * since it may hold white space beyond ASCII.
 */
#include "basemaps/basemap_upload.hpp"

#include <algorithm>
#include <array>

#include "basemaps/picture_normalise.hpp"
#include "tovix/base/ascii.hpp"

namespace tovix_lib::basemaps {

namespace {

using tovix::api::ApiError;

// The length of the UTF-8 white-space character at the start (or, with `from_end`, at the end) of `text`; 0 when
// there is none. White space as Unicode counts it, not only ASCII.
std::size_t white_space_at(std::string_view text, bool from_end) {
  constexpr std::array<char32_t, 25> spaces{0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                            0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                            0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  // Three bytes are enough, as the highest listed space, U+3000, takes three in UTF-8. From the
  // end the length is unknown, so each is tried in turn.
  for (std::size_t length = 1; length <= std::min<std::size_t>(3, text.size()); ++length) {
    const std::string_view part = from_end ? text.substr(text.size() - length) : text.substr(0, length);
    const auto lead = static_cast<unsigned char>(part[0]);
    // The lead byte tells the character's length. A continuation byte or a four-byte lead gives 0,
    // which matches no length, so a cut through the middle of a character is passed over.
    const std::size_t wanted = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 0;
    if (wanted != length) continue;
    // Keeps the lead byte's payload bits; each later byte adds six more. E3 80 80 starts as 3,
    // becomes 0xC0, then 0x3000, which is in the list.
    char32_t code = length == 1 ? lead : length == 2 ? (lead & 0x1F) : (lead & 0x0F);
    bool valid = true;
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(part[i]);
      valid = valid && (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    if (valid && std::find(spaces.begin(), spaces.end(), code) != spaces.end()) return length;
    if (!from_end) return 0;  // the character at the start is known and is no space
  }
  return 0;
}

std::string_view trim_unicode(std::string_view text) {
  while (const std::size_t n = white_space_at(text, false)) text.remove_prefix(n);
  while (const std::size_t n = white_space_at(text, true)) text.remove_suffix(n);
  return text;
}

ApiError local_error(tovix::Error error) {
  // An empty message becomes none, so the error carries its code alone.
  return ApiError::local(std::move(error.code),
                         error.message.empty() ? std::nullopt : std::optional<std::string>(std::move(error.message)));
}

}  // namespace

bool accepted_extension(std::string_view filename) {
  const auto dot = filename.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string extension = tovix::ascii::lower(filename.substr(dot + 1));
  return extension == "jpeg" || extension == "jpg" || extension == "png" || extension == "webp";
}

std::string upload_filename(std::string_view filename) {
  std::string_view name = trim_unicode(filename);
  // The folders go before the extension does, so a dot in a folder name is not taken for the
  // extension's: "a.b/map.v2.PNG" gives "map.v2.jpg".
  if (const auto slash = name.find_last_of("\\/"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  // Trimmed again because cutting the extension can bare a space: "map .png" gives "map.jpg".
  name = trim_unicode(name);
  return name.empty() ? std::string("basemap.jpg") : std::string(name) + ".jpg";
}

// Returns the matching literal, not the argument, so the result stays valid after the caller's
// text is gone.
std::string_view upload_source(std::string_view source) {
  for (std::string_view known : {"desktop_drag", "desktop_file", "mobile_qr", "mobile_app", "guide_generated", "inbox"})
    if (source == known) return known;
  return "desktop_file";
}

tovix::api::ApiResult<tovix::api::BaseMapDetail> upload_basemap(tovix::api::ApiClient& client,
                                                                std::span<const std::uint8_t> bytes,
                                                                std::string_view filename, std::string_view source,
                                                                std::string_view language) {
  if (bytes.empty()) return std::unexpected(ApiError::local("basemap_empty_file"));
  if (!accepted_extension(filename)) return std::unexpected(ApiError::local("basemap_unsupported_type"));
  auto picture = normalise_picture(bytes);
  if (!picture) return std::unexpected(local_error(std::move(picture.error())));
  tovix::api::PreparedUpload upload{.jpeg = std::move(picture->jpeg),
                                    .width = picture->width,
                                    .height = picture->height,
                                    .original_filename = upload_filename(filename),
                                    .source = std::string(upload_source(source))};
  return tovix::api::send_basemap_upload(client, std::move(upload), language);
}

}  // namespace tovix_lib::basemaps
