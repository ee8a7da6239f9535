// Elevation on Windows: the shell's "runas" verb, which shows the consent prompt when the token is not elevated
// (ERROR_CANCELLED when the user declines), and "open" for a process that already is. The elevated program's exit
// status is not ours to read: it answers through a file of its own.

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <system_error>

#include "tovix/base/path_text.hpp"
#include "tovix/platform/elevated_launch.hpp"
#include "windows/command_line.hpp"

namespace tovix::platform {
namespace {

class ShellElevatedLauncher final : public ElevatedLauncher {
 public:
  explicit ShellElevatedLauncher(std::shared_ptr<ElevationProbe> probe) : probe_(std::move(probe)) {}

  std::expected<void, ElevatedLaunchError> launch(const ElevatedLaunchRequest& request) override {
    auto process = start(request);
    if (!process) return std::unexpected(process.error());
    if (*process != nullptr) CloseHandle(*process);
    return {};
  }

  std::expected<void, ElevatedLaunchError> run(const ElevatedLaunchRequest& request,
                                               std::chrono::milliseconds timeout) override {
    auto process = start(request);
    if (!process) return std::unexpected(process.error());
    if (*process == nullptr) return {};  // the shell handed the file to a program already running
    const auto wait = static_cast<DWORD>(std::clamp<std::int64_t>(timeout.count(), 0, INFINITE - 1));
    const DWORD waited = WaitForSingleObject(*process, wait);
    if (waited == WAIT_TIMEOUT) {
      (void)TerminateProcess(*process, 1);
      WaitForSingleObject(*process, INFINITE);
    }
    CloseHandle(*process);
    if (waited == WAIT_TIMEOUT)
      return std::unexpected(
          ElevatedLaunchError{ElevatedLaunchError::Kind::timed_out,
                              "the program had not ended after " + std::to_string(timeout.count()) + " ms",
                              static_cast<std::int64_t>(WAIT_TIMEOUT)});
    return {};
  }

 private:
  // The started program's process; none when the shell started none of its own.
  std::expected<HANDLE, ElevatedLaunchError> start(const ElevatedLaunchRequest& request) {
    const std::wstring file = request.executable.wstring();
    const std::wstring parameters = win32::command_line_of(request.arguments);
    const std::wstring folder = request.working_directory ? request.working_directory->wstring() : std::wstring();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = probe_ && probe_->is_elevated() ? L"open" : L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
    info.nShow = request.show_window ? SW_SHOWNORMAL : SW_HIDE;
    if (!ShellExecuteExW(&info)) {
      const DWORD code = GetLastError();
      const std::string text = std::error_code(static_cast<int>(code), std::system_category()).message();
      return std::unexpected(ElevatedLaunchError{
          code == ERROR_CANCELLED ? ElevatedLaunchError::Kind::cancelled : ElevatedLaunchError::Kind::failed,
          "ShellExecuteExW failed: " + text + "; last_error=" + std::to_string(code), static_cast<std::int64_t>(code)});
    }
    return info.hProcess;
  }

  std::shared_ptr<ElevationProbe> probe_;
};

}  // namespace

std::unique_ptr<ElevatedLauncher> make_elevated_launcher(std::shared_ptr<ProcessRunner>,
                                                         std::shared_ptr<ElevationProbe> probe, std::filesystem::path,
                                                         std::chrono::milliseconds) {
  return std::make_unique<ShellElevatedLauncher>(std::move(probe));
}

}  // namespace tovix::platform
