#pragma once
// Finding, downloading, verifying and starting application updates. The download runs on a thread of its own and
// reports only through the "tovix://app-update" event; a verified installer is started and the program exits.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "command/shell_link.hpp"
#include "tovix/core/api/app_update_download.hpp"
#include "tovix/core/api/client.hpp"
#include "tovix/platform/installer_launch.hpp"
#include "tovix/shell/invocation.hpp"

namespace tovix_lib::app_update {

inline constexpr const char* kEvent = "tovix://app-update";

// The command's arguments; unknown keys are ignored.
struct DownloadArgs {
  std::string url;
  std::string expected_md5;
  std::uint64_t expected_size = 0;  // 0: unknown, no size check
  std::string version_name;

  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record(
        "DownloadArgs", field("url", &DownloadArgs::url), field("expectedMd5", &DownloadArgs::expected_md5),
        field("expectedSize", &DownloadArgs::expected_size), field("versionName", &DownloadArgs::version_name));
  }
};

// What the download thread owns.
struct UpdateDownloadJob {
  std::shared_ptr<ShellLink> shell;
  std::shared_ptr<tovix::api::ApiClient> api;
  std::shared_ptr<tovix::platform::InstallerLauncher> launcher;
  std::function<void(tovix::shell::Shell&)> bring_input_to_rest;
  std::string url;
  std::string expected_md5;
  std::uint64_t expected_size = 0;
  std::filesystem::path installer_path;
  std::chrono::milliseconds stall_timeout = tovix::api::app_update::kDefaultStallTimeout;
};

// `version_name` with every character other than ASCII letters, digits, "-" and "." replaced by one "_".
std::string safe_version_text(std::string_view version_name);

// The installer's path: a new folder of unpredictable name in the temporary folder, holding
// "Tovix-{safe version}-setup.exe". The folder is made by the download, private to this user.
tovix::Result<std::filesystem::path> installer_path(const std::filesystem::path& temp_folder,
                                                    std::string_view version_name);

// The thread body: download and verify, then start the installer and exit, or report the failure.
void download_and_install(const UpdateDownloadJob& job);

// One "tovix://app-update" event to every window; a failure to emit is ignored.
void emit_progress(ShellLink& shell, std::string_view kind, std::uint64_t received, std::uint64_t total,
                   std::string_view code);

// Command handlers.
void app_update_check(tovix::shell::Invocation call);
void app_update_download(tovix::shell::Invocation call);

}  // namespace tovix_lib::app_update
