#pragma once
// The table of page files carried inside the program, Brotli-compressed at build time by `tovix_embed_assets`
// (cmake/TovixAssets.cmake) and decompressed when the loopback server serves them.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "tovix/base/error.hpp"

namespace tovix::shell {

struct Asset {
  std::string_view path;  // "/index.html", "/assets/app.js", …
  std::string_view mime;  // "text/html; charset=utf-8", …
  std::span<const unsigned char> compressed;
  std::size_t size = 0;  // bytes after decompression
};

class AssetTable {
 public:
  constexpr AssetTable() = default;
  constexpr explicit AssetTable(std::span<const Asset> assets) : assets_(assets) {}

  // The asset stored under exactly `path`, or nullptr.
  const Asset* find(std::string_view path) const;
  std::span<const Asset> all() const { return assets_; }

 private:
  std::span<const Asset> assets_;
};

// The decompressed bytes of `asset` ("asset_corrupt" when the stored bytes do not decode to the recorded size).
Result<std::string> decompress(const Asset& asset);

// The MIME type served for a file name, by its extension ("application/octet-stream" when unknown).
std::string_view mime_type_for(std::string_view file_name);

}  // namespace tovix::shell
