/*
 * Runs the helper program and gives back either its one JSON answer or an error with a code. Both
 * kinds of run first get the path from find_driver_helper, which keeps it in the shared
 * HelperHost. The direct run takes the answer from captured stdout; the elevated run makes a
 * private folder, names a file in it to the helper, and reads that file after the launch has
 * ended. Both finish in parse_answer, and an answer with ok false still returns as a value, so
 * callers pass it to response_error_code to learn the outcome.
 */
#include "drivers/helper_runner.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "command/app_info.hpp"
#include "drivers/helper_command_line.hpp"
#include "tovix/base/json_value.hpp"
#include "tovix/base/json_write.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/private_files.hpp"
#include "tovix/base/program_dir.hpp"
#include "tovix/base/unicode_space.hpp"
#include "tovix/base/uuid.hpp"

namespace tovix_lib::driver_helper {
namespace {

namespace fs = std::filesystem;
using tovix::fail;
constexpr std::string_view kHelperRunnerLogTarget = "tovix_lib";

using tovix::json::is_utf8;

// Trimmed text of one output stream; bytes that are not UTF-8 count as no text.
std::string stream_text(std::string_view bytes) {
  // In the direct run, stdout that is not UTF-8 therefore ends as helper_empty_output, not as
  // helper_decode_failed.
  if (!is_utf8(bytes)) return {};
  return std::string(tovix::unicode::trim_space(bytes));
}

// Shows the arguments in the log as a bracketed list. The opening bracket already counts as one
// character, so a size above one means an element has been written and a separator is due.
std::string args_field(const HelperArgs& args) {
  std::string out = "[";
  for (const auto& arg : args) {
    if (out.size() > 1) out += ", ";
    out += tovix::json::to_text(arg);
  }
  return out + "]";
}

// One JSON value as the desktop holds helper answers: objects with their members in key order.
tovix::Result<nlohmann::json> parse_answer(const std::string& trimmed, std::string_view shown_as) {
  // Empty text is a parse failure here. A blank response file thus gives helper_decode_failed,
  // while blank stdout is caught before this call and gives helper_empty_output.
  auto value = tovix::json::parse(trimmed);
  if (!value)
    return fail("helper_decode_failed", fmt::format("{}; {}={}", value.error().to_string(), shown_as, trimmed));
  return value->to_nlohmann_moving();
}

// fs::remove takes a file or an empty folder and refuses a folder with content, so callers remove
// the response file before its folder. The error is dropped so that cleanup cannot replace the
// result being returned.
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// A folder only we can enter, under the user's temporary folder, in which the helper creates the response file.
tovix::Result<fs::path> private_folder() {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return fail("helper_elevation_failed", "temporary folder: " + ec.message());
  const auto made = tovix::make_unique_private_folder(base, "tovix-driver-helper-");
  if (!made) return tovix::fail_os("helper_elevation_failed", made.error().os_error, "create response folder");
  // Named through no link: the elevated helper writes only into a folder of ours that it reaches without one.
  fs::path folder = fs::canonical(*made, ec);
  if (ec) {
    // The folder already exists at this point, and the caller gets no path by which to remove it.
    remove_quietly(*made);
    return fail("helper_elevation_failed", "resolve response folder: " + ec.message());
  }
  return folder;
}

// The response file, up to the answer limit. It lies in our private folder, where no one else can plant a link.
tovix::Result<std::string> read_response(const fs::path& path) {
  std::error_code ec;
  // The size is checked before reading, so an oversized file is not loaded; exactly 16777216 bytes
  // still pass. When the helper wrote no file, this call fails and the run ends as
  // helper_empty_output.
  const auto size = fs::file_size(path, ec);
  if (ec) return fail("helper_empty_output", "read elevated response file failed: " + ec.message());
  if (size > kMaxHelperOutputBytes)
    return fail("helper_decode_failed", fmt::format("response file is larger than {} bytes", kMaxHelperOutputBytes));
  std::ifstream in(path, std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  // A failed open sets the fail bit without the end-of-file bit, so it is reported here and does
  // not pass as empty text.
  if (!in && !in.eof()) return fail("helper_empty_output", "read elevated response file failed: read error");
  if (!is_utf8(text))
    return fail("helper_empty_output", "read elevated response file failed: stream did not contain valid UTF-8");
  return text;
}

}  // namespace

std::shared_ptr<HelperHost> HelperHost::for_this_program() {
  auto host = std::make_shared<HelperHost>();
  // This may hold an error. Building the host still succeeds, and find_driver_helper returns that
  // error when a run needs the path.
  host->program_dir = program_dir_of("/proc/self/exe");
  host->processes = tovix::platform::make_process_runner();
  host->elevation = tovix::platform::make_elevated_launcher(host->processes,
                                                            tovix::platform::make_process_elevation_probe());
  return host;
}

tovix::Result<fs::path> program_dir_of(const fs::path& exe_link) {
  auto folder = tovix::program_dir(exe_link);
  if (!folder) return fail("helper_not_found", folder.error().message);
  return folder;
}

// The lock is released between the cache check and the store, so two first callers may both search
// and each store its find. A cached path is returned without checking the disk again, and a failed
// search is repeated on the next call.
tovix::Result<fs::path> find_driver_helper(HelperHost& host) {
  {
    std::lock_guard lock(host.path_lock);
    if (host.found_path) return *host.found_path;
  }
  if (!host.program_dir) return std::unexpected(host.program_dir.error());
  const fs::path candidates[] = {*host.program_dir / kHelperFileName,
                                 *host.program_dir / "resources" / "bin" / kHelperFileName};
  for (const auto& candidate : candidates) {
    // The error is not read: a candidate that is missing or cannot be examined counts as no
    // regular file, and the next one is tried.
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) continue;
    {
      std::lock_guard lock(host.path_lock);
      host.found_path = candidate;
    }
    tovix::log::emit(kHelperRunnerLogTarget, tovix::log::Level::info, "resolved driver helper path",
                     {{"helper_path", candidate.string()}});
    return candidate;
  }
  return fail("helper_not_found", fmt::format("tovix-driver-helper not found; tried: {}; {}", candidates[0].string(),
                                              candidates[1].string()));
}

tovix::Result<nlohmann::json> run_driver_helper(HelperHost& host, const HelperArgs& args,
                                                std::chrono::milliseconds timeout) {
  auto path = find_driver_helper(host);
  if (!path) return std::unexpected(path.error());
  tovix::log::emit(kHelperRunnerLogTarget, tovix::log::Level::info, "starting driver helper",
                   {{"helper_path", path->string()}, {"args", args_field(args)}});
  tovix::platform::ProcessRequest request{*path, args};
  request.deadline = timeout;
  request.output_limit = kMaxHelperOutputBytes;
  auto run = host.processes->run(request);
  // The process runner's codes are translated to this module's own; any code not listed here is
  // reported as a failed start.
  if (!run) {
    const auto& error = run.error();
    if (error.code == "process_timeout")
      return fail("helper_timeout", fmt::format("helper did not exit within {} ms", timeout.count()));
    if (error.code == "output_too_large")
      return fail("helper_decode_failed", fmt::format("helper output is larger than {} bytes", kMaxHelperOutputBytes));
    if (error.code == "wait_failed") return fail("helper_wait_failed", error.message);
    return fail("helper_spawn_failed", fmt::format("{}: {}", path->string(), error.message));
  }
  // A helper ended by a signal has no exit code, as a crashed process shows none.
  const std::string exit_code = run->signal ? "None" : fmt::format("Some({})", run->exit_code);
  const std::string out = stream_text(run->stdout_bytes);
  const std::string err = stream_text(run->stderr_bytes);
  tovix::log::emit(kHelperRunnerLogTarget, tovix::log::Level::info, "driver helper exited",
                   {{"exit_code", run->signal ? nlohmann::ordered_json() : nlohmann::ordered_json(run->exit_code)},
                    {"stdout", out},
                    {"stderr", err}});
  // Only blank stdout fails here, not the exit code, which serves the message alone. Exit 3 with
  // blank stdout gives "exit=Some(3)" and the trimmed stderr; exit 1 with JSON on stdout goes on
  // to the parser.
  if (out.empty()) return fail("helper_empty_output", fmt::format("exit={}; stderr={}", exit_code, err));
  return parse_answer(out, "stdout");
}

tovix::Result<nlohmann::json> run_driver_helper_elevated(HelperHost& host, const HelperArgs& args,
                                                         std::chrono::milliseconds timeout) {
  auto path = find_driver_helper(host);
  if (!path) return std::unexpected(path.error());
  auto folder = private_folder();
  if (!folder) return std::unexpected(folder.error());
  auto id = tovix::Uuid::random_v4();
  if (!id) return fail("helper_elevation_failed", id.error().message);
  const fs::path response = *folder / ("tovix-driver-helper-" + id->hyphenated() + ".json");

  HelperArgs with_response = args;
  with_response.push_back("--response-file");
  with_response.push_back(response.string());
  // This must come after the response option is appended, since the launch below receives only
  // what is split back out of this string.
  const std::string parameters = parameter_string(with_response);
  tovix::log::emit(
      kHelperRunnerLogTarget, tovix::log::Level::info, "starting elevated driver helper",
      {{"helper_path", path->string()}, {"args", args_field(with_response)}, {"response_path", response.string()}});

  auto launched = host.elevation->run({*path, split_parameters(parameters), std::nullopt, false}, timeout);
  if (!launched) {
    using Kind = tovix::platform::ElevatedLaunchError::Kind;
    const auto& error = launched.error();
    // A helper stopped by the time limit may already have created the file, and the folder can
    // only go once it is empty.
    remove_quietly(response);
    remove_quietly(*folder);
    if (error.kind == Kind::timed_out)
      return fail("helper_timeout", fmt::format("elevated helper did not exit within {} ms", timeout.count()));
    const std::string message = fmt::format("elevated launch failed: {}; last_error={}", error.description,
                                            error.system_code);
    return fail(error.kind == Kind::cancelled ? "uac_cancelled" : "helper_elevation_failed", message);
  }

  auto text = read_response(response);
  if (!text) {
    remove_quietly(*folder);  // only when empty: a file that could not be read stays for a look
    return std::unexpected(text.error());
  }
  // Both go before parsing, so an answer that does not decode leaves nothing on disk; its text is
  // kept in the error message.
  remove_quietly(response);
  remove_quietly(*folder);
  const std::string trimmed(tovix::unicode::trim_space(*text));
  tovix::log::emit(kHelperRunnerLogTarget, tovix::log::Level::info, "elevated driver helper response read",
                   {{"response_path", response.string()}, {"response", trimmed}});
  auto answer = parse_answer(trimmed, "response");
  const auto ok = answer && answer->is_object() ? answer->find("ok") : nlohmann::json::iterator();
  // The order of these tests matters: for a failed parse or a non-object, ok is a default iterator
  // that must not be compared with end(). The branch only logs; the answer is returned unchanged.
  if (answer && answer->is_object() && ok != answer->end() && ok->is_boolean() && !ok->get<bool>()) {
    tovix::log::emit(kHelperRunnerLogTarget, tovix::log::Level::warn, "elevated driver helper returned an error",
                     {{"response", answer->dump()}});
  }
  return answer;
}

// Has the shape response_error_code reads, so an envelope made from a uac_cancelled error yields
// Fail with the code "uac_cancelled".
nlohmann::json failure_envelope(const tovix::Error& error, std::string_view trace_id) {
  return {{"error", {{"code", error.code}, {"message", error.message}}},
          {"helper_version", app_info::kCoreVersion},
          {"ok", false},
          {"platform", app_info::kPlatform},
          {"trace_id", trace_id}};
}

// Each type is checked before the value is read, because get throws on a mismatch. A string "true"
// for ok is not success, and a numeric code such as 7 gives Fail without a code.
AnswerOutcome response_error_code(const nlohmann::json& answer) {
  if (!answer.is_object()) return {JournalOutcome::Fail, std::nullopt};
  const auto ok = answer.find("ok");
  if (ok != answer.end() && ok->is_boolean() && ok->get<bool>()) return {JournalOutcome::Ok, std::nullopt};
  const auto error = answer.find("error");
  if (error == answer.end() || !error->is_object()) return {JournalOutcome::Fail, std::nullopt};
  const auto code = error->find("code");
  if (code == error->end() || !code->is_string()) return {JournalOutcome::Fail, std::nullopt};
  return {JournalOutcome::Fail, code->get<std::string>()};
}

}  // namespace tovix_lib::driver_helper
