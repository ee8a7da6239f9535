// The command table and its argument readers, driven through a page's socket as the user interface calls them.

#include "app/dispatch.hpp"

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "command/command_args.hpp"
#include "app/lib.hpp"
#include "account/session.hpp"
#include "testing/app_fixture.hpp"

namespace tovix_lib {
namespace {

using tovix::shell::Invocation;
using tovix::shell::testing::PageClient;
using tovix::shell::testing::RunningShell;
using testing::request;

// Commands that exist only in these tests, to drive the cloud frame through the real bridge.
bool test_commands(Invocation&& call) {
  // The code is read before the call is moved into run_cloud_call, since the invocation may not be
  // used after that. The task captures its own copy of the string, because it runs later on
  // another thread.
  if (call.command == "test_cloud_fail") {
    const std::string code = Payload(call).read<std::string>(call.command, "code").value_or("");
    // Gives a fixed error apart from its code. The status and message reappear in the rejection as
    // status and developerMessage, and the trace id, which is left unset, appears as null.
    session::run_cloud_call(std::move(call), [code]() -> session::CloudOutcome {
      tovix::api::ApiError error;
      error.code = code;
      error.status = 409;
      error.message = "signed in elsewhere";
      return std::unexpected(std::move(error));
    });
    return true;
  }
  if (call.command == "test_cloud_throw") {
    // Throws from inside the blocking part, to show how the cloud frame turns an exception into an
    // answer.
    session::run_cloud_call(std::move(call), []() -> session::CloudOutcome { throw std::runtime_error("boom"); });
    return true;
  }
  if (call.command == "test_cloud_wait") {
    // Resolves only after `release` has been seen, so the answer cannot come before a later call's.
    static std::mutex release_lock;
    // All three variables are static because two separate invocations share them: the one that
    // waits and the one that releases.
    static std::condition_variable released;
    // Nothing sets this back to false, so a waiting call made after the release would return at
    // once. Only one test in a process can rely on the wait.
    static bool release = false;  // guarded by release_lock
    // An absent or unreadable flag counts as false, so plain "{}" arguments select the waiting
    // role.
    if (Payload(call).read<bool>(call.command, "release").value_or(false)) {
      // Answer first, then let the waiting call go, so its answer is queued after this one.
      call.reply.resolve("\"released\"");
      // The flag changes under the lock, so the waiting thread cannot test it, miss the
      // notification and then go to sleep.
      std::lock_guard lock(release_lock);
      release = true;
      released.notify_all();
      return true;
    }
    session::run_cloud_call(std::move(call), []() -> session::CloudOutcome {
      std::unique_lock lock(release_lock);
      // The predicate covers a release that came before the wait began as well as spurious
      // wakeups. The ten seconds keep a failed test from hanging; when they run out the call is
      // answered all the same.
      released.wait_for(lock, std::chrono::seconds(10), [] { return release; });
      return std::string("\"waited\"");
    });
    return true;
  }
  if (call.command == "test_needs_state") {
    // The type is local to this block, so no other code can register a state of it and the lookup
    // is bound to fail.
    struct NeverManaged {};
    // The readers run from left to right and the first failure ends them: first the program's real
    // state, then the flag, then the state that is missing. Changing their order would change
    // which rejection the test sees.
    auto args = read_args(call, State<ProgramState>{"state"}, Arg<bool>{"flag"}, State<NeverManaged>{"appState"});
    // On failure read_args has already rejected the call, so it must not be answered again here.
    if (args) call.reply.resolve("null");
    return true;
  }
  // Every other name goes to the real handler, so these tests reach the program's own commands
  // through the same connection.
  return invoke_handler(std::move(call));
}

// Runs the program's shell with the handler above in place of the plain one, and a page connected
// to it. The shell uses the folder and the page uses the shell, which fixes the order of the
// members.
class DispatchThroughPage : public ::testing::Test {
 protected:
  testing::TempDir dir;
  RunningShell running{testing::app_shell(dir.path(), {.handler = test_commands})};
  std::unique_ptr<PageClient> page = PageClient::page(running);

  // Returns the next message the page receives, whatever it is. If an event is sent before the
  // reply, this gives the event, and the reply has to be read separately.
  std::string call(std::string_view command, std::string_view args_json, int id = 1) {
    page->send(request(id, command, args_json));
    return page->read();
  }
  // Takes the error as JSON text, so a plain string must come with its quotes, as from dump() or
  // written out by the caller.
  static std::string rejected(std::string_view error_json, int id = 1) {
    return fmt::format(R"({{"id":{},"ok":false,"error":{}}})", id, error_json);
  }
};

TEST_F(DispatchThroughPage, NamesMatchOnlyExactly) {
  // Each name differs from a real one in one way: letter case, a space at either end, one
  // character missing or added. The empty name and "session", which is only the beginning of
  // several commands, are tried too.
  for (std::string name : {"Core_info", "core_info ", " core_info", "core_inf", "core_infoo", "APP_VERSION", "",
                           "profile_calibration_set_manual_rotatio", "session"}) {
    // The name comes back unchanged in the message, so trimming or case folding before the lookup
    // would show here as well.
    EXPECT_EQ(call(name, "{}"), rejected("\"Command " + name + " not found\"")) << name;
  }
}

TEST_F(DispatchThroughPage, AppInformationAnswersLiterally) {
  // Replies are compared as text, so the order of members counts too. The expected platform is
  // windows while hostOs is linux: the two are separate facts in this reply.
  EXPECT_EQ(
      call("platform_capabilities", "{}"),
      R"({"id":1,"ok":true,"result":{"platform":"windows","arch":"x86_64","needsDriverActivation":true,)"
      R"("hasNativeTrafficLights":false,"windowControls":"custom","hasTray":true,"supportsGlobalHotkeys":true,"hostOs":"linux"}})");
  EXPECT_EQ(call("core_info", "{}"),
            R"({"id":1,"ok":true,"result":{"core_version":"0.10.2104","helper_version_hint":"0.10.2104",)"
            R"("platform":"windows","arch":"x86_64"}})");
  EXPECT_EQ(call("app_version", "{}"), R"({"id":1,"ok":true,"result":"0.10.2104"})");
  // Members a command does not read are ignored.
  EXPECT_EQ(call("app_version", R"({"args":{"x":1},"extra":[1,2]})"), R"({"id":1,"ok":true,"result":"0.10.2104"})");
}

// Sends arguments to real commands and compares the whole rejection, because its wording is part
// of what the page sees. The general form is: invalid args, the key, the command, then the
// reader's own complaint.
TEST_F(DispatchThroughPage, ArgumentFailuresNameTheKeyTheCommandAndTheReadersFault) {
  struct Case {
    std::string_view command;
    std::string_view args;
    std::string_view rejection;  // the JSON string the call rejects with; empty: the arguments are accepted
  };
  // Some rows pin less obvious rules. Arguments that are a bare string count as having no keys.
  // 90.0 is refused for an integer although it has no fraction. A report byte may reach 255, so
  // 256 fails. In the cursor tap row both x and y are wrong, and x, read first, is the one named.
  // An absent matrix and a null one are both accepted.
  const Case cases[] = {
      // Flat keys: type, absence, extra members.
      {"calibration_get", R"({"deviceKey":5})",
       "invalid args `deviceKey` for command `calibration_get`: invalid type: integer `5`, expected a string"},
      {"calibration_get", "{}",
       "invalid args `deviceKey` for command `calibration_get`: command calibration_get missing required key "
       "deviceKey"},
      {"calibration_get", R"("text")",
       "invalid args `deviceKey` for command `calibration_get`: command calibration_get missing required key "
       "deviceKey"},
      {"calibration_get", R"({"deviceKey":"pixel","args":{"deviceKey":1}})", ""},
      {"cursor_link_cal_pen_probe", R"({"sampleId":"s1","repeat":-1,"bxPct":1,"byPct":2})",
       "invalid args `repeat` for command `cursor_link_cal_pen_probe`: invalid value: integer `-1`, expected u32"},
      {"cursor_link_cal_pen_probe", R"({"sampleId":"s1","repeat":1.5,"bxPct":1,"byPct":2})",
       "invalid args `repeat` for command `cursor_link_cal_pen_probe`: invalid type: floating point `1.5`, expected "
       "u32"},
      {"profile_calibration_set_manual_rotation", R"({"profileId":"p","rotation":90.0})",
       "invalid args `rotation` for command `profile_calibration_set_manual_rotation`: invalid type: floating point "
       "`90.0`, expected i64"},
      // The first bad argument in the handler's order is the one reported.
      {"runtime_engine_cursor_tap", R"({"kind":"tap","x":"1","y":null})",
       "invalid args `x` for command `runtime_engine_cursor_tap`: invalid type: string \"1\", expected f64"},
      {"hid_send_key", R"({"report":[0,0,4,0,0,0,0]})",
       "invalid args `report` for command `hid_send_key`: invalid length 7, expected an array of length 8"},
      {"hid_send_touch", R"({"report":[1,0,0,0,0,0,0,0,0,0,256]})",
       "invalid args `report` for command `hid_send_touch`: invalid value: integer `256`, expected u8"},
      {"runtime_engine_set_transform", R"({"matrix":[1,0,0,1,0]})",
       "invalid args `matrix` for command `runtime_engine_set_transform`: invalid length 5, expected an array of "
       "length 6"},
      {"runtime_engine_set_transform", R"({"matrix":null})", ""},
      {"runtime_engine_set_transform", "{}", ""},
      {"runtime_engine_pen_shown", R"({"shown":false})", ""},
      {"firmware_flash", R"({"port":"COM5","baud":-5})",
       "invalid args `baud` for command `firmware_flash`: invalid value: integer `-5`, expected u32"},
      // The language record of the cloud commands: object or one-element array.
      {"session_ensure", R"({"args":{"language":"en-US","extra":1}})", ""},
      {"session_ensure", R"({"args":["zh-CN"]})", ""},
      {"session_ensure", R"({"args":[]})",
       "invalid args `args` for command `session_ensure`: invalid length 0, expected struct LanguageArgs with 1 "
       "element"},
      {"session_ensure", R"({"args":["zh-CN","x"]})",
       "invalid args `args` for command `session_ensure`: invalid length 2, expected fewer elements in array"},
      {"session_ensure", R"({"args":[5]})",
       "invalid args `args` for command `session_ensure`: invalid type: integer `5`, expected a string"},
      {"session_ensure", R"({"args":{}})",
       "invalid args `args` for command `session_ensure`: missing field `language`"},
      {"session_ensure", R"({"args":{"language":7}})",
       "invalid args `args` for command `session_ensure`: invalid type: integer `7`, expected a string"},
      {"session_ensure", R"({"args":{"language":"en-US","language":"zh-CN"}})",
       "invalid args `args` for command `session_ensure`: duplicate field `language`"},
      {"session_ensure", R"({"args":"en-US"})",
       "invalid args `args` for command `session_ensure`: invalid type: string \"en-US\", expected struct "
       "LanguageArgs"},
      {"session_ensure", "{}",
       "invalid args `args` for command `session_ensure`: command session_ensure missing required key args"},
      // A record under "args" must at least be there.
      {"basemaps_list", "{}",
       "invalid args `args` for command `basemaps_list`: command basemaps_list missing required key args"},
  };
  int id = 0;
  for (const Case& c : cases) {
    // A fresh id for each row ties a reply to its own request, so a late or extra message would
    // make the next comparison fail.
    ++id;
    const std::string reply = call(c.command, c.args, id);
    if (c.rejection.empty()) {
      // Accepted arguments do not mean that the command succeeds, since it may still fail for want
      // of a session or a device. So only the absence of an argument complaint is checked.
      EXPECT_EQ(reply.find("invalid args"), std::string::npos) << c.command << " " << c.args << " " << reply;
    } else {
      // dump() adds the outer quotes and escapes the inner ones, as in: string "en-US", expected
      // struct LanguageArgs.
      EXPECT_EQ(reply, rejected(nlohmann::json(c.rejection).dump(), id)) << c.command << " " << c.args;
    }
  }
}

TEST_F(DispatchThroughPage, CommandFailuresReadAsTheirCodeAndItsDetail) {
  // These arguments have the right types and get past the readers, and the command itself then
  // refuses their values. Compare the tap kind, which in the test above goes unmentioned because x
  // fails first. The eight-byte key report passes the length check that seven bytes failed, and
  // gets as far as the missing session.
  const struct {
    std::string_view command;
    std::string_view args;
    std::string_view rejection;
  } cases[] = {
      {"runtime_engine_key", R"({"keyName":"KeyW","source":"Keyboard","down":true})", "engine_bad_source: Keyboard"},
      {"runtime_engine_cursor_tap", R"({"kind":"tap","x":0,"y":0})", "engine_bad_tap_kind: tap"},
      {"runtime_engine_release", R"({"scope":"All"})", "engine_bad_release_scope: All"},
      {"hid_send_key", R"({"report":[0,0,4,0,0,0,0,0]})", "session_not_running"},
      {"firmware_flash", R"({"port":"/etc/passwd"})", "invalid_port"},
  };
  for (const auto& c : cases) {
    // The rejection is one string: the code alone, or the code, a colon and the offending value.
    EXPECT_EQ(call(c.command, c.args), rejected(nlohmann::json(c.rejection).dump())) << c.command;
  }
}

TEST_F(DispatchThroughPage, ArgumentsNestedTooDeeplyAreRefusedAndTheProgramCarriesOn) {
  // 20,000 opening brackets and as many closing ones are balanced, so the depth is the only thing
  // wrong with the text.
  const std::string deep = std::string(20'000, '[') + std::string(20'000, ']');
  // The refusal still carries the request's id, so the page can match it to its call although the
  // arguments were never handed to a command.
  EXPECT_EQ(call("hid_send_key", R"({"report":)" + deep + "}"),
            rejected(R"("invalid request: recursion limit exceeded")"));
  // A normal call on the same connection shows that neither the shell nor the socket was brought
  // down.
  EXPECT_EQ(call("app_version", "{}"), R"({"id":1,"ok":true,"result":"0.10.2104"})");
}

TEST_F(DispatchThroughPage, AsyncCallsAreAnsweredIndependently) {
  // The first call waits in the blocking pool until the third call releases it; the second, an async command
  // of the table, is answered meanwhile.
  page->send(request(1, "test_cloud_wait", "{}"));
  page->send(request(2, "session_current", "{}"));
  // The prefix {"id":2, is eight characters long. Only the id matters here: it shows that the
  // second call was answered while the first was still waiting. The result itself is not looked
  // at.
  EXPECT_EQ(page->read().substr(0, 8), R"({"id":2,)");
  page->send(request(3, "test_cloud_wait", R"({"release":true})"));
  // The order is certain because the releasing call resolves its own reply before it sets the
  // flag, and the first call cannot finish until the flag is set.
  EXPECT_EQ(page->read(), R"({"id":3,"ok":true,"result":"released"})");
  EXPECT_EQ(page->read(), R"({"id":1,"ok":true,"result":"waited"})");
}

TEST_F(DispatchThroughPage, ReplacedSessionIsAnnouncedToEveryWindowBeforeTheRejection) {
  // The second page must be connected before the failing call, since it has to be there when the
  // event is sent.
  auto spare = PageClient::page(running, "spare");
  // The first message to arrive is the event, so that is what call() returns here. The rejection
  // with id 7 is then read on its own.
  EXPECT_EQ(call("test_cloud_fail", R"({"code":"desktop_session_replaced"})", 7),
            R"({"event":"tovix://session","payload":{"type":"desktopSessionReplaced"}})");
  EXPECT_EQ(page->read(), rejected(R"({"code":"desktop_session_replaced","developerMessage":"signed in elsewhere",)"
                                   R"("status":409,"traceId":null})",
                                   7));
  // The spare page made no call and still receives the event, so the announcement goes to more
  // than the page that asked.
  EXPECT_EQ(spare->read(), R"({"event":"tovix://session","payload":{"type":"desktopSessionReplaced"}})");

  // Any other spelling is an ordinary failure: the next message is the rejection itself.
  for (std::string code : {"Desktop_session_replaced", "desktop_session_replaced ", "network_error"}) {
    // An event sent by mistake would arrive ahead of the rejection and be returned here, making
    // the comparison fail.
    EXPECT_EQ(call("test_cloud_fail", nlohmann::json{{"code", code}}.dump(), 8),
              rejected(R"({"code":)" + nlohmann::json(code).dump() +
                           R"(,"developerMessage":"signed in elsewhere","status":409,"traceId":null})",
                       8));
  }
}

TEST_F(DispatchThroughPage, AFaultInTheBlockingPartAnswersInternalErrorAndLaterCallsWork) {
  // The exception's text becomes developerMessage under the code internal_error. The status is
  // null because no HTTP answer was involved, unlike the 409 in the test above.
  EXPECT_EQ(call("test_cloud_throw", "{}"),
            rejected(R"({"code":"internal_error","developerMessage":"boom","status":null,"traceId":null})"));
  EXPECT_EQ(call("app_version", "{}", 2), R"({"id":2,"ok":true,"result":"0.10.2104"})");
}

TEST_F(DispatchThroughPage, StatesAreFoundByTypeAndAMissingOneIsNamedInTheRejection) {
  // The state appState is missing in this call too, but the flag is read before it, so the flag's
  // fault is reported.
  EXPECT_EQ(
      call("test_needs_state", R"({"flag":1})"),
      rejected(
          R"("invalid args `flag` for command `test_needs_state`: invalid type: integer `1`, expected a boolean")"));
  // With a valid flag the readers get as far as the last state. That also shows the first one,
  // ProgramState, was found by its type. The message names the field given to the reader, not the
  // type.
  EXPECT_EQ(call("test_needs_state", R"({"flag":true})", 2),
            rejected(R"("state not managed for field `appState` on command `test_needs_state`")", 2));
}

// Holds a second, independent list of the names, sorted by kind, and compares the table with it.
// Adding, removing or moving a command therefore means changing a set here as well as the row, and
// the totals when the number of commands changes.
TEST(CommandTable, HoldsEveryCommandOnceWithItsKind) {
  // These run as tasks and are answered later, but unlike the next group they are not marked as
  // having a slow part for the blocking pool.
  const std::set<std::string_view> async_commands{
      "mapping_window_open",          "mapping_window_resize",       "mapping_window_close",
      "mapping_native_capture_start", "mapping_native_capture_stop", "native_probe_window_open",
      "native_probe_start",           "native_probe_stop",           "session_current"};
  const std::set<std::string_view> blocking_commands{"session_bootstrap",
                                                     "session_ensure",
                                                     "session_me",
                                                     "auth_send_email_code",
                                                     "auth_register_email",
                                                     "auth_register_username",
                                                     "auth_login_email",
                                                     "auth_login_username",
                                                     "auth_password_reset_request",
                                                     "auth_password_reset_confirm",
                                                     "auth_logout",
                                                     "profiles_list",
                                                     "profile_get",
                                                     "profile_create",
                                                     "profile_save",
                                                     "profile_duplicate",
                                                     "profile_delete",
                                                     "profile_templates_list",
                                                     "profile_template_get",
                                                     "profile_template_import",
                                                     "app_update_check",
                                                     "basemaps_list",
                                                     "basemap_upload",
                                                     "basemap_download_url",
                                                     "basemap_thumbnail_url",
                                                     "basemap_cached_image",
                                                     "basemap_delete",
                                                     "remote_image_cached",
                                                     "driver_resolve_install_plan",
                                                     "driver_subscribe_notification",
                                                     "driver_helper_inspect",
                                                     "driver_helper_bind",
                                                     "driver_helper_restore",
                                                     "driver_list_recovery_points",
                                                     "driver_list_temp_drivers",
                                                     "driver_cleanup_temp_drivers",
                                                     "feedback_diagnose_usb",
                                                     "feedback_upload_logs",
                                                     "feedback_upload_calibration",
                                                     "feedback_upload_usb_diagnose"};
  const std::set<std::string_view> sync_commands{"core_info",
                                                 "platform_capabilities",
                                                 "app_version",
                                                 "page_storage_read",
                                                 "page_storage_write",
                                                 "unsaved_edits_keep",
                                                 "unsaved_edits_drop",
                                                 "unsaved_edits_read",
                                                 "runtime_engine_start",
                                                 "runtime_engine_stop",
                                                 "runtime_engine_load",
                                                 "runtime_engine_key",
                                                 "runtime_engine_wheel",
                                                 "runtime_engine_cursor_pos",
                                                 "runtime_engine_cursor_tap",
                                                 "runtime_engine_release",
                                                 "runtime_engine_set_orientation",
                                                 "runtime_engine_set_transform",
                                                 "runtime_engine_set_trails",
                                                 "runtime_engine_pen_shown",
                                                 "enumerate_devices",
                                                 "activate_aoa",
                                                 "test_hid_keyboard",
                                                 "check_aoa_support",
                                                 "device_snapshot",
                                                 "hid_session_start",
                                                 "hid_session_stop",
                                                 "hid_send_key",
                                                 "hid_send_mouse",
                                                 "hid_send_touch",
                                                 "hid_send_pen",
                                                 "hid_serial_ports",
                                                 "esp32_probe",
                                                 "firmware_available",
                                                 "firmware_flash",
                                                 "ch340_driver_status",
                                                 "ch340_installer_available",
                                                 "ch340_install_driver",
                                                 "mapping_native_capture_status",
                                                 "native_probe_stats",
                                                 "cursor_link_start",
                                                 "cursor_link_stop",
                                                 "cursor_link_status",
                                                 "cursor_link_capabilities",
                                                 "cursor_link_trusted",
                                                 "cursor_link_unpair",
                                                 "cursor_link_send",
                                                 "cursor_link_hide",
                                                 "cursor_link_device",
                                                 "cursor_link_rotation",
                                                 "cursor_link_cal_begin",
                                                 "cursor_link_cal_set_rotation",
                                                 "cursor_link_cal_probe",
                                                 "cursor_link_cal_pen_probe",
                                                 "cursor_link_cal_end",
                                                 "cursor_link_cal_abort",
                                                 "cursor_link_cal_log",
                                                 "calibration_get",
                                                 "calibration_save",
                                                 "calibration_list",
                                                 "calibration_delete",
                                                 "profile_calibration_get",
                                                 "profile_calibration_select",
                                                 "profile_calibration_set_manual_rotation",
                                                 "app_update_download",
                                                 "lan_upload_start",
                                                 "lan_upload_stop",
                                                 "lan_app_install_info",
                                                 "qr_code_svg",
                                                 "diagnostics_journal",
                                                 "diagnostics_export",
                                                 "runtime_perf_log",
                                                 "aiming_debug_log"};
  // 9, 40 and 73 names make 122. A name written twice within one set is stored once and lowers the
  // sum, so the slip shows here.
  EXPECT_EQ(async_commands.size() + blocking_commands.size() + sync_commands.size(), 122u);
  // The loop below shows that the rows have different names and that each is in a set. With equal
  // totals this means that no listed name lacks a row and no name stands in two sets.
  EXPECT_EQ(command_table().size(), 122u);
  // A name in none of the sets falls through to sync. The membership check in the loop catches
  // that case, so an unlisted command cannot pass as a sync one.
  auto kind_of = [&](std::string_view name) {
    return async_commands.contains(name)      ? CommandKind::async
           : blocking_commands.contains(name) ? CommandKind::async_blocking
                                              : CommandKind::sync;
  };
  std::set<std::string_view> seen;
  for (const CommandRow& row : command_table()) {
    EXPECT_TRUE(async_commands.contains(row.name) || blocking_commands.contains(row.name) ||
                sync_commands.contains(row.name))
        << row.name;
    // insert() reports false when the name is already there, which is how a repeated row is found.
    EXPECT_TRUE(seen.insert(row.name).second) << row.name;
    EXPECT_EQ(row.kind, kind_of(row.name)) << row.name;
    // Stops the test when the lookup finds nothing, because the next line dereferences the result.
    ASSERT_NE(find_command(row.name), nullptr) << row.name;
    // Comparing handlers shows that the lookup returns the row's own entry and not another one
    // whose name merely resembles it.
    EXPECT_EQ(find_command(row.name)->handler, row.handler) << row.name;
  }
}

}  // namespace
}  // namespace tovix_lib
