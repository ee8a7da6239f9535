#pragma once
// Fetching an offered installer to disk: streamed through one reused buffer, digested as it passes, and checked
// for size and MD5 before anyone may start it. Uses the cloud client's HTTP agent but none of the API's headers.
//
//   auto done = api::app_update::download_installer(*client, info.url, dest, info.size, info.md5,
//                                                   [](std::uint64_t received, std::uint64_t total) { ... });
//   if (!done) ...  // done.error().code: "update_download_failed", "update_write_failed", "update_size_mismatch",
//                   // "update_md5_mismatch"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tovix/core/api/client.hpp"

namespace tovix::api::app_update {

using ProgressFn = std::function<void(std::uint64_t received, std::uint64_t total)>;

// How long the download may go without a byte before it fails; a slow line still finishes.
inline constexpr std::chrono::milliseconds kDefaultStallTimeout{30'000};

// Downloads `url` (https, or plain http to a loopback host) into `dest`. The folder of `dest` must not exist: it
// is made private to this user and the file is created in it exclusively, so no one else can place or swap it.
// `on_progress` gets (0, total) once the file exists and (received, total) after every piece. A size or digest
// mismatch deletes the file and its folder; a file cut short by a read or write error stays.
ApiResult<void> download_installer(const ApiClient& client, const std::string& url, const std::filesystem::path& dest,
                                   std::uint64_t expected_size, std::string_view expected_md5,
                                   const ProgressFn& on_progress,
                                   std::chrono::milliseconds stall_timeout = kDefaultStallTimeout);

// Content-Length as decimal digits with one optional leading "+"; none when it is anything else or overflows.
std::optional<std::uint64_t> parse_content_length(const std::optional<std::string>& text);

}  // namespace tovix::api::app_update
