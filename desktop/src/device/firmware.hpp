#pragma once
// Flashing the bridge board's firmware with the flasher program that ships beside the desktop program, and the
// search for shipped files (the image, the flasher, the CH340 installer). Only one flash may run at a time; the
// flag is taken by atomic exchange. The flasher's output lines and its outcome reach every window as
// "tovix://firmware-flash" events while the command itself answers at once.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/app_paths.hpp"
#include "command/resource_roots.hpp"
#include "tovix/base/error.hpp"
#include "tovix/platform/process_runner.hpp"
#include "tovix/shell/invocation.hpp"
#include "tovix/base/json_record.hpp"

namespace tovix_lib {

// True from an accepted flash until its outcome was reported, or until the attempt failed before the flasher ran.
struct FirmwareState {
  std::atomic<bool> busy{false};
};

}  // namespace tovix_lib

namespace tovix_lib::firmware {

// A file shipped with the program: the variable that may name it, and where it sits in the program's folder.
struct ShippedFile {
  std::string_view variable;
  std::string_view relative_path;
};
inline constexpr ShippedFile kFirmwareImage{"TOVIX_FW_PATH", "resources/firmware/tovix-esp32-hid.bin"};
inline constexpr ShippedFile kFlasher{"TOVIX_ESPFLASH_PATH", "resources/tools/espflash.exe"};

// The first existing regular file among: the variable's value (trimmed; only when set and valid UTF-8; an empty
// value never exists), the relative path in the resource folder, the relative path beside the program. A variable
// that names a missing file does not stop the search.
std::optional<std::filesystem::path> resolve_paths(const ShippedFile& file, const ResourceRoots& roots,
                                                   const EnvLookup& env);
// With the process environment and this program's folders.
std::optional<std::filesystem::path> resolve_paths(const ShippedFile& file);

// An image the board can boot: it opens and its first byte is the ESP32 image magic 0xE9.
bool image_usable(const std::filesystem::path& image);

// A usable image resolves and, then, the flasher resolves.
bool firmware_available(const ResourceRoots& roots, const EnvLookup& env);

// The flasher's arguments: write-bin --port PORT [--baud BAUD] 0x0 IMAGE.
std::vector<std::string> flasher_arguments(std::string_view port, std::optional<std::uint32_t> baud,
                                           const std::filesystem::path& image);

// One "tovix://firmware-flash" payload: {"kind","line","success"}.
struct FlashEvent {
  std::string kind;  // "log" or "done"
  std::string line;
  bool success = false;

  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("FlashEvent", field("kind", &FlashEvent::kind), field("line", &FlashEvent::line),
                               field("success", &FlashEvent::success));
  }
};
std::string flash_event_json(const FlashEvent& event);

// Cuts one output stream into lines as pieces of it arrive. A line ends at a line feed, which is removed with a
// carriage return just before it; the last line may lack one. Carriage returns inside a line stay. The first
// line that is not valid UTF-8 ends the reporting of this stream: neither it nor anything after it is passed on.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<void(std::string line)> on_line) : on_line_(std::move(on_line)) {}
  void feed(std::string_view piece);
  // The end of the stream: the unterminated last line, if any.
  void finish();

 private:
  void deliver(std::string line);

  std::function<void(std::string line)> on_line_;
  std::string pending_;
  bool stopped_ = false;
};

// What a flash uses besides its arguments; the program's are the shell's HID session and events, the system's
// process runner, this program's folders and environment.
struct FlashDeps {
  std::function<void()> stop_hid_session;
  std::function<void(std::string payload_json)> emit;
  std::shared_ptr<tovix::platform::ProcessRunner> runner;
  ResourceRoots roots;
  EnvLookup env;
};

// Takes `busy`, stops the HID session, finds the flasher and a usable image and starts the flasher on a thread of
// its own; returns once it runs. Errors: "flash_in_progress" (busy untouched, nothing else done),
// "espflash_not_bundled", "firmware_not_bundled", "spawn_failed" with the system's text (each with busy cleared and
// the HID session already stopped). The flasher's lines become "log" events, its end one "done" event, then busy
// is cleared.
tovix::Result<void> start_flash(const std::shared_ptr<FirmwareState>& state, std::string_view port,
                                std::optional<std::uint32_t> baud, const FlashDeps& deps);

// Command handlers.
void firmware_available(tovix::shell::Invocation call);
void firmware_flash(tovix::shell::Invocation call);

}  // namespace tovix_lib::firmware
