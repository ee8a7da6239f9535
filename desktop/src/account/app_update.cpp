/*
 * Checks for an update on request and, on a second command, downloads an installer, starts it and
 * ends the program. The download command chooses the file's path, hands everything it needs to a
 * detached thread and answers at once. From then on the page learns the outcome only from the
 * emitted events: "progress" while bytes arrive, then "done" or "error". A launch that fails after
 * "done" is still followed by "error", and the program keeps running.
 */
#include "account/app_update.hpp"

#include <cstdlib>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "account/cloud_state.hpp"
#include "account/session.hpp"
#include "command/command_args.hpp"
#include "tovix/base/clock.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/thread_starter.hpp"
#include "tovix/base/uuid.hpp"
#include "tovix/platform/process_runner.hpp"

namespace tovix_lib::app_update {

namespace {

constexpr const char* kAppUpdateLogTarget = "tovix_lib::app_update";
// Names the program that takes a downloaded installer's path; without it no downloaded file is run.
constexpr const char* kInstallerCommandSetting = "TOVIX_UPDATE_INSTALLER_COMMAND";
// The user sees "done" before the installer's window takes over.
constexpr std::chrono::milliseconds kPauseBeforeLaunch{600};

// Built on the first call and shared by all later ones, so the environment variable is read once
// per process. Initialising a function-local static is thread-safe, so two downloads starting
// together still get the same launcher.
std::shared_ptr<tovix::platform::InstallerLauncher> machine_launcher() {
  static const std::shared_ptr<tovix::platform::InstallerLauncher> launcher = [] {
    std::optional<std::filesystem::path> command;
    // A relative or empty value counts as unset, which leaves `command` empty. A relative path
    // would depend on the working directory.
    if (const char* value = std::getenv(kInstallerCommandSetting);
        value != nullptr && std::filesystem::path(value).is_absolute())
      command = value;
    return std::shared_ptr<tovix::platform::InstallerLauncher>(
        tovix::platform::make_installer_launcher(tovix::platform::make_process_runner(), std::move(command)));
  }();
  return launcher;
}

// The error_code overload reports a missing or unusable temporary directory without throwing, so
// the command handler always gets a path back.
std::filesystem::path temp_folder() {
  std::error_code ec;
  auto folder = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : folder;
}

// The same code goes to the log and to the page; the message goes to the log alone.
void report_failure(ShellLink& shell, const char* message, const std::string& code) {
  tovix::log::emit(kAppUpdateLogTarget, tovix::log::Level::warn, message, {{"code", code}});
  emit_progress(shell, "error", 0, 0, code);
}

// Ends the program the ordinary way; a shell that is already gone cannot, so the process ends here. The way out is
// the program's one exit order: the engine lifts what it holds at the phone, then the session stops.
void exit_for_installer(ShellLink& shell, const std::function<void(tovix::shell::Shell&)>& bring_input_to_rest) {
  // This has to come before the exit request, while the shell can still be reached. An empty
  // function means there is nothing to bring to rest.
  if (bring_input_to_rest) shell.with([&](tovix::shell::Shell& s) { bring_input_to_rest(s); });
  if (!shell.with([](tovix::shell::Shell& s) { s.request_exit(0); })) std::exit(0);
}

}  // namespace

// For example "1.2 β/3" becomes "1.2___3": the space, the two-byte letter and the slash give one
// "_" each. With slashes and backslashes replaced, the text cannot add a folder level to the path
// it is put in.
std::string safe_version_text(std::string_view version_name) {
  std::string safe;
  for (std::size_t i = 0; i < version_name.size();) {
    const auto byte = static_cast<unsigned char>(version_name[i]);
    const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                      byte == '-' || byte == '.';
    // A stray continuation byte at the start of a character is replaced as well, and takes the
    // continuation bytes behind it along.
    safe += kept ? static_cast<char>(byte) : '_';
    // One character of UTF-8 is its lead byte and the continuation bytes after it.
    ++i;
    while (i < version_name.size() && (static_cast<unsigned char>(version_name[i]) & 0xC0) == 0x80) ++i;
  }
  return safe;
}

tovix::Result<std::filesystem::path> installer_path(const std::filesystem::path& temp_folder,
                                                    std::string_view version_name) {
  auto folder = tovix::Uuid::random_v4();
  // Without random bytes there is no unpredictable folder name, so the error goes to the caller
  // instead of a fixed name being used.
  if (!folder) return std::unexpected(folder.error());
  return temp_folder / ("tovix-update-" + folder->simple()) /
         ("Tovix-" + safe_version_text(version_name) + "-setup.exe");
}

void emit_progress(ShellLink& shell, std::string_view kind, std::uint64_t received, std::uint64_t total,
                   std::string_view code) {
  // The ordered type keeps the members in the order written here; the plain json type would sort
  // them by name.
  const nlohmann::ordered_json payload{{"kind", kind}, {"received", received}, {"total", total}, {"code", code}};
  shell.with([&](tovix::shell::Shell& s) { (void)s.emit(kEvent, payload.dump()); });
}

// Each failure returns after exactly one "error" event, and the exit is reached only when the
// launcher has reported success.
void download_and_install(const UpdateDownloadJob& job) {
  ShellLink& shell = *job.shell;
  auto downloaded = tovix::api::app_update::download_installer(
      *job.api, job.url, job.installer_path, job.expected_size, job.expected_md5,
      [&](std::uint64_t received, std::uint64_t total) { emit_progress(shell, "progress", received, total, ""); },
      job.stall_timeout);
  if (!downloaded) return report_failure(shell, "update download failed", downloaded.error().code);

  tovix::log::emit(kAppUpdateLogTarget, tovix::log::Level::info, "update downloaded and verified",
                   {{"dest", job.installer_path.string()}});
  // When the expected size is unknown (0), this event carries 0 for both counts.
  emit_progress(shell, "done", job.expected_size, job.expected_size, "");
  tovix::system_clock().sleep_for(kPauseBeforeLaunch);

  // A bare file name has an empty parent path, so the path itself is passed then.
  const auto folder = job.installer_path.has_parent_path() ? job.installer_path.parent_path() : job.installer_path;
  auto opened = job.launcher->open(job.installer_path, folder);
  if (!opened) {
    // The user turning down the elevation prompt gets its own code, so the page can tell a refusal
    // from a launch that went wrong.
    const bool declined = opened.error().kind == tovix::platform::ElevatedLaunchError::Kind::cancelled;
    return report_failure(shell, "failed to launch update installer", declined ? "uac_cancelled" : "launch_failed");
  }
  exit_for_installer(shell, job.bring_input_to_rest);
}

// Null when nothing is offered, else the offer in its member order.
void app_update_check(tovix::shell::Invocation call) {
  auto args = read_args(call, State<CloudState>{"state"}, Arg<session::LanguageArgs>{"args"});
  if (!args) return;
  auto& [cloud, language] = *args;
  // The closure holds its own reference to the client and owns the language, so neither depends on
  // this handler's locals after it returns.
  session::run_cloud_call(std::move(call), [api = cloud->api, language = std::move(language.language)] {
    return session::written(api->check_app_update(language));
  });
}

void app_update_download(tovix::shell::Invocation call) {
  auto args = read_args(call, State<CloudState>{"state"}, Arg<DownloadArgs>{"args"});
  if (!args) return;
  auto& [cloud, download] = *args;
  // The path is made before the thread starts, so a failure here can still reject the command
  // itself.
  auto path = installer_path(temp_folder(), download.version_name);
  if (!path) {
    call.reply.reject_text(path.error().code);
    return;
  }
  // A launcher set in the cloud state wins over the machine's. The job holds shared pointers and
  // its own strings because it outlives this handler.
  UpdateDownloadJob job{.shell = shell_link_of(*call.shell),
                        .api = cloud->api,
                        .launcher = cloud->installer_launcher ? cloud->installer_launcher : machine_launcher(),
                        .bring_input_to_rest = cloud->bring_input_to_rest,
                        .url = std::move(download.url),
                        .expected_md5 = std::move(download.expected_md5),
                        .expected_size = download.expected_size,
                        .installer_path = std::move(*path)};
  auto thread = tovix::start_thread({}, "tovix-update", [job = std::move(job)] {
    const std::shared_ptr<ShellLink> shell = job.shell;
    try {
      download_and_install(job);
    } catch (const std::exception& e) {
      // The page waits for an end; it gets one.
      tovix::log::emit(kAppUpdateLogTarget, tovix::log::Level::err, "update download thread failed",
                       {{"error", e.what()}});
      // Here the event's code is the exception's text, not one of the fixed codes.
      emit_progress(*shell, "error", 0, 0, e.what());
    }
  });
  if (!thread) {
    // No thread, no download: the page learns it at once rather than waiting for an event that never comes.
    call.reply.reject_text("thread_spawn_failed");
    return;
  }
  // Nothing joins the thread. The "null" answer says only that the download has started.
  thread->detach();
  call.reply.resolve("null");
}

}  // namespace tovix_lib::app_update
