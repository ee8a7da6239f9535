#pragma once
// The page a phone's browser loads from the LAN upload server: one self-contained document, in English or Chinese
// after the browser's language, that pings with the page's upload token and posts each chosen picture raw.

#include <string_view>

namespace tovix_lib::lan_upload {

std::string_view phone_page();

}  // namespace tovix_lib::lan_upload
