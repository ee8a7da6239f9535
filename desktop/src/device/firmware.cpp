/*
 * Flashes the shipped firmware image onto a board by running the shipped flasher as a background
 * process. start_flash claims a busy flag, has the HID session stopped, finds both files and
 * starts the process. The process output is cut into lines that go out as log events, and a single
 * done event closes the run. The busy flag lives in shared state and admits one flash at a time;
 * once claimed, it is released by the failure paths or by the end callback.
 */
#include "device/firmware.hpp"

#include <fstream>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "command/command_args.hpp"
#include "command/command_error.hpp"
#include "device/hid_session.hpp"
#include "command/shell_link.hpp"
#include "device/serial_port.hpp"
#include "tovix/base/ascii.hpp"
#include "tovix/base/json_write.hpp"
#include "tovix/base/log.hpp"
#include "tovix/platform/background_process.hpp"

namespace tovix_lib::firmware {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kFirmwareLogTarget = "tovix_lib::firmware";
constexpr std::string_view kEvent = "tovix://firmware-flash";

bool names_regular_file(const fs::path& path) {
  // With the error code a missing or unreadable path gives false instead of an exception.
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

using tovix::ascii::trim;

}  // namespace

// The environment variable comes first, then the resource folder, then the executable's folder. A
// variable that is blank, not UTF-8 or names no regular file is passed over without an error.
std::optional<fs::path> resolve_paths(const ShippedFile& file, const ResourceRoots& roots, const EnvLookup& env) {
  if (auto value = env(std::string(file.variable)); value && tovix::json::is_utf8(*value)) {
    const std::string_view trimmed = trim(*value);
    if (!trimmed.empty() && names_regular_file(fs::path(trimmed))) {
      std::error_code ec;  // no working folder (it was removed) leaves the path as given
      fs::path absolute = fs::absolute(fs::path(trimmed), ec);
      return ec ? fs::path(trimmed) : absolute;
    }
  }
  for (const auto& root : {roots.resource_dir, roots.executable_dir}) {
    if (!root) continue;
    fs::path candidate = *root / fs::path(file.relative_path);
    if (names_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> resolve_paths(const ShippedFile& file) {
  return resolve_paths(file, program_resource_roots(), process_env());
}

bool image_usable(const fs::path& image) {
  std::ifstream in(image, std::ios::binary);
  char first = 0;
  // An empty file fails at the read. The cast matters where char is signed: the byte 0xE9 would
  // read as -23 there and never equal 0xE9.
  return in && in.get(first) && static_cast<unsigned char>(first) == 0xE9;
}

// Looks at the files alone: it neither runs the flasher nor asks whether a flash is in progress.
bool firmware_available(const ResourceRoots& roots, const EnvLookup& env) {
  auto image = resolve_paths(kFirmwareImage, roots, env);
  if (!image || !image_usable(*image)) return false;
  return resolve_paths(kFlasher, roots, env).has_value();
}

// Port "COM5" with baud 460800 gives write-bin --port COM5 --baud 460800 0x0 and the image path.
// Without a baud the option is left out, and the choice is the flasher's.
std::vector<std::string> flasher_arguments(std::string_view port, std::optional<std::uint32_t> baud,
                                           const fs::path& image) {
  std::vector<std::string> args = {"write-bin", "--port", std::string(port)};
  if (baud) {
    args.emplace_back("--baud");
    args.push_back(std::to_string(*baud));
  }
  args.emplace_back("0x0");
  args.push_back(image.string());
  return args;
}

std::string flash_event_json(const FlashEvent& event) { return tovix::json::to_text(event); }

// Pieces may break anywhere in a line. "a\r\nb" delivers "a" and keeps "b"; a following "c\n" then
// delivers "bc".
void LineSplitter::feed(std::string_view piece) {
  if (stopped_) return;
  pending_.append(piece);
  std::size_t start = 0;
  for (std::size_t end; !stopped_ && (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
    std::size_t length = end - start;
    if (length > 0 && pending_[end - 1] == '\r') --length;
    deliver(pending_.substr(start, length));
  }
  // deliver may have stopped the splitter inside the loop, in which case the rest of the text is
  // dropped.
  if (stopped_) {
    pending_.clear();
  } else {
    pending_.erase(0, start);
  }
}

void LineSplitter::finish() {
  // The last line may have come without a line feed and would otherwise be lost.
  if (!stopped_ && !pending_.empty()) deliver(std::move(pending_));
  // A string that was moved from has unspecified content, so it is cleared explicitly.
  pending_.clear();
  stopped_ = true;
}

void LineSplitter::deliver(std::string line) {
  // The lines end up in JSON text, so one that is not UTF-8 ends this stream's lines for good. The
  // other stream has its own splitter and carries on.
  if (!tovix::json::is_utf8(line)) {
    stopped_ = true;
    return;
  }
  on_line_(std::move(line));
}

namespace {

// The two streams of one flasher run, read on the run's thread.
struct FlashOutput {
  explicit FlashOutput(const std::function<void(std::string)>& emit) : out(log_events(emit)), err(log_events(emit)) {}
  static std::function<void(std::string)> log_events(std::function<void(std::string)> emit) {
    return [emit = std::move(emit)](std::string line) { emit(flash_event_json({"log", std::move(line), false})); };
  }
  LineSplitter out;
  LineSplitter err;
};

}  // namespace

tovix::Result<void> start_flash(const std::shared_ptr<FirmwareState>& state, std::string_view port,
                                std::optional<std::uint32_t> baud, const FlashDeps& deps) {
  // Setting and testing in one atomic step keeps two simultaneous calls from both getting through.
  // The loser must leave the flag alone, since it belongs to the running flash.
  if (state->busy.exchange(true)) return tovix::fail("flash_in_progress");
  // Before any file is looked at: the board's port must be free even when the flash then fails.
  if (deps.stop_hid_session) deps.stop_hid_session();

  auto flasher = resolve_paths(kFlasher, deps.roots, deps.env);
  if (!flasher) {
    state->busy = false;
    return tovix::fail("espflash_not_bundled");
  }
  auto image = resolve_paths(kFirmwareImage, deps.roots, deps.env);
  if (!image || !image_usable(*image)) {
    state->busy = false;
    return tovix::fail("firmware_not_bundled");
  }

  tovix::platform::ProcessRequest request{*flasher, flasher_arguments(port, baud, *image)};
  // A missing emit becomes a function that does nothing, so the callbacks need not test for it.
  auto emit = deps.emit ? deps.emit : [](const std::string&) {};
  // Shared by both stream callbacks and the end callback, so the unfinished lines live until the
  // last of them is gone.
  auto output = std::make_shared<FlashOutput>(emit);
  request.on_stdout = [output](std::string_view piece) { output->out.feed(piece); };
  request.on_stderr = [output](std::string_view piece) { output->err.feed(piece); };

  tovix::log::emit(kFirmwareLogTarget, tovix::log::Level::info, "flashing firmware",
                   nlohmann::ordered_json{{"port", std::string(port)}, {"image", image->string()}});
  auto on_end = [state, output, emit](tovix::Result<tovix::platform::ProcessOutcome> outcome) {
    // Finishing the streams first sends their leftover lines before the done event.
    output->out.finish();
    output->err.finish();
    const bool success = outcome && outcome->exit_code == 0;
    tovix::log::emit(kFirmwareLogTarget, tovix::log::Level::info, "firmware flash finished",
                     nlohmann::ordered_json{{"success", success}});
    emit(flash_event_json({"done", "", success}));
    // Released after the done event, so the next flash cannot mix its events into this one's.
    state->busy = false;
  };
  auto started = tovix::platform::run_in_background(deps.runner, std::move(request), "firmware-flash", on_end);
  if (!started) {
    const std::string text = started.error().message;
    tovix::log::emit(kFirmwareLogTarget, tovix::log::Level::warn, "espflash spawn failed: " + text,
                     nlohmann::ordered_json::object());
    state->busy = false;
    return tovix::fail("spawn_failed", text);
  }
  return {};
}

namespace {

std::shared_ptr<tovix::platform::ProcessRunner> system_runner() {
  // Made on first use and shared by all later flashes.
  static const std::shared_ptr<tovix::platform::ProcessRunner> runner = tovix::platform::make_process_runner();
  return runner;
}

}  // namespace

void firmware_available(tovix::shell::Invocation call) {
  call.reply.resolve(firmware_available(program_resource_roots(), process_env()) ? "true" : "false");
}

void firmware_flash(tovix::shell::Invocation call) {
  auto args = read_args(call, State<FirmwareState>{"fwState"}, Arg<std::string>{"port"},
                        Arg<std::optional<std::uint32_t>>{"baud"});
  if (!args) return;
  const auto& [managed, port, baud] = *args;
  // The port goes onto the flasher's command line: only a serial device name may, never an option or a path.
  if (!is_valid_serial_port_name(port)) {
    reject(call.reply, tovix::Error{"invalid_port", {}});
    return;
  }
  // The raw pointer is enough for stopping the session, because start_flash calls that function
  // before it returns.
  tovix::shell::Shell* shell = call.shell;
  FlashDeps deps{
      [shell] { hid_session::stop_from_lifecycle(*shell); },
      // The flash's thread may outlive the shell at exit: it reaches the shell only through the link.
      [link = shell_link_of(*shell)](std::string payload) {
        link->with([&](tovix::shell::Shell& s) { (void)s.emit(kEvent, std::move(payload)); });
      },
      system_runner(),
      program_resource_roots(),
      process_env(),
  };
  // The same state as `managed`, shared so that the flash's thread keeps it.
  auto state = shell->states().get_shared<FirmwareState>();
  (void)managed;
  answer(call.reply, start_flash(state, port, baud, deps));
}

}  // namespace tovix_lib::firmware
