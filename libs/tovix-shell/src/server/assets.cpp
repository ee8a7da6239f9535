/*
 * Looks up embedded page files by exact path, unpacks their Brotli data and picks a MIME type from
 * a file name. An unknown path gives null, and a failed decompression gives an error instead of
 * partial content.
 */
#include "tovix/shell/assets.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

#include "tovix/base/ascii.hpp"

namespace tovix::shell {

const Asset* AssetTable::find(std::string_view path) const {
  // Iterating by reference matters, since the returned pointer must refer to the table's element
  // and not to a loop copy.
  for (const auto& asset : assets_)
    if (asset.path == path) return &asset;
  return nullptr;
}

Result<std::string> decompress(const Asset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  std::size_t decoded = out.size();
  auto status = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  // Data longer than the recorded size fails by status, as the buffer cannot grow; shorter data
  // succeeds and is caught by the count.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size)
    return fail("asset_corrupt", std::string(asset.path) + " does not decompress to its recorded size");
  return out;
}

std::string_view mime_type_for(std::string_view file_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> types{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".md", "text/markdown; charset=utf-8"},
  }};
  // The last dot decides, so "app.min.JS" gives ".js" once lowered.
  auto dot = file_name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string ext = ascii::lower(file_name.substr(dot));
    for (const auto& [suffix, mime] : types)
      if (suffix == ext) return mime;
  }
  return "application/octet-stream";
}

}  // namespace tovix::shell
