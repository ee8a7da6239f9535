#pragma once
// How the loopback server sends a page file: which encodings a client takes, and how long it may keep a file.

#include <string>
#include <string_view>

namespace tovix::shell {

struct AssetDelivery {
  std::string_view caching = "no-store";  // the Cache-Control value
  std::string_view encoding{};            // the Content-Encoding value; empty: none
  bool vary_encoding = false;             // the answer depends on Accept-Encoding
};

// True when an Accept-Encoding value takes `coding` (by name or "*", with a weight above zero).
bool accepts_encoding(std::string_view accept_encoding, std::string_view coding);

// The Cache-Control of a file: the build names the files under /assets/ by their content's hash, so they never
// change under their name and may be kept; every other file (index.html above all, which names the current
// ones) is fetched anew each time.
std::string_view asset_caching(std::string_view path);

// `page` with `markup` laid in just before its "</head>"; a page without one is returned as it is.
std::string with_head_markup(std::string page, std::string_view markup);

}  // namespace tovix::shell
