// The command table: every command name of the page with its execution kind and handler.

#include <algorithm>
#include <array>
#include <utility>

#include "tovix/shell/shell.hpp"
#include "command/app_info.hpp"
#include "account/app_update.hpp"
#include "basemaps/basemaps.hpp"
#include "companion/calibration_store.hpp"
#include "device/ch340.hpp"
#include "companion/cursor_link.hpp"
#include "device/device.hpp"
#include "diagnostics/diagnostics.hpp"
#include "app/dispatch.hpp"
#include "device/device_snapshot.hpp"
#include "drivers/driver_helper.hpp"
#include "drivers/drivers.hpp"
#include "diagnostics/feedback.hpp"
#include "device/firmware.hpp"
#include "device/hid_session.hpp"
#include "basemaps/lan_upload.hpp"
#include "capture/mapping_native_capture.hpp"
#include "capture/mapping_window.hpp"
#include "capture/native_capture_probe.hpp"
#include "account/profiles.hpp"
#include "basemaps/remote_images.hpp"
#include "app/engine_commands.hpp"
#include "app/lifecycle.hpp"
#include "app/page_storage.hpp"
#include "app/unsaved_edits.hpp"
#include "device/runtime_perf.hpp"
#include "account/session.hpp"

namespace tovix_lib {

namespace {

// The kind decides where dispatch_command runs a handler: a sync one runs to its end inside the
// dispatching call, so a slow one holds up that caller, while async and async_blocking ones are
// both handed to the shell's runtime. The kind belongs to the command and not to its module:
// app_update_check is async_blocking, yet app_update_download is sync. Rows may stand in any
// order, because lookups go through the sorted copy below. A new command needs its row here and
// the count in the assertion below raised by one.
constexpr std::array kRows = std::to_array<CommandRow>({
    {"core_info", CommandKind::sync, &app_info::core_info},
    {"platform_capabilities", CommandKind::sync, &app_info::platform_capabilities},
    {"app_version", CommandKind::sync, &app_info::app_version},
    {"page_storage_read", CommandKind::sync, &page_storage::page_storage_read},
    {"page_storage_write", CommandKind::sync, &page_storage::page_storage_write},
    {"unsaved_edits_keep", CommandKind::sync, &unsaved_edits::unsaved_edits_keep},
    {"unsaved_edits_drop", CommandKind::sync, &unsaved_edits::unsaved_edits_drop},
    {"unsaved_edits_read", CommandKind::sync, &unsaved_edits::unsaved_edits_read},
    {"enumerate_devices", CommandKind::sync, &device::enumerate_devices},
    {"activate_aoa", CommandKind::sync, &device::activate_aoa},
    {"test_hid_keyboard", CommandKind::sync, &device::test_hid_keyboard},
    {"check_aoa_support", CommandKind::sync, &device::check_aoa_support},
    {"hid_serial_ports", CommandKind::sync, &device::hid_serial_ports},
    {"esp32_probe", CommandKind::sync, &device::esp32_probe},
    {"hid_session_start", CommandKind::sync, &hid_session::hid_session_start},
    {"hid_session_stop", CommandKind::sync, &hid_session::hid_session_stop},
    {"hid_send_key", CommandKind::sync, &hid_session::hid_send_key},
    {"hid_send_mouse", CommandKind::sync, &hid_session::hid_send_mouse},
    {"hid_send_touch", CommandKind::sync, &hid_session::hid_send_touch},
    {"hid_send_pen", CommandKind::sync, &hid_session::hid_send_pen},
    {"firmware_available", CommandKind::sync, &firmware::firmware_available},
    {"firmware_flash", CommandKind::sync, &firmware::firmware_flash},
    {"ch340_driver_status", CommandKind::sync, &ch340::ch340_driver_status},
    {"ch340_installer_available", CommandKind::sync, &ch340::ch340_installer_available},
    {"ch340_install_driver", CommandKind::sync, &ch340::ch340_install_driver},
    {"mapping_window_open", CommandKind::async, &mapping_window::mapping_window_open},
    {"mapping_window_resize", CommandKind::async, &mapping_window::mapping_window_resize},
    {"mapping_window_close", CommandKind::async, &mapping_window::mapping_window_close},
    {"mapping_native_capture_start", CommandKind::async, &mapping_native_capture::mapping_native_capture_start},
    {"mapping_native_capture_stop", CommandKind::async, &mapping_native_capture::mapping_native_capture_stop},
    {"mapping_native_capture_status", CommandKind::sync, &mapping_native_capture::mapping_native_capture_status},
    {"native_probe_window_open", CommandKind::async, &native_capture_probe::native_probe_window_open},
    {"native_probe_start", CommandKind::async, &native_capture_probe::native_probe_start},
    {"native_probe_stop", CommandKind::async, &native_capture_probe::native_probe_stop},
    {"native_probe_stats", CommandKind::sync, &native_capture_probe::native_probe_stats},
    {"cursor_link_start", CommandKind::sync, &cursor_link::cursor_link_start},
    {"cursor_link_stop", CommandKind::sync, &cursor_link::cursor_link_stop},
    {"cursor_link_status", CommandKind::sync, &cursor_link::cursor_link_status},
    {"cursor_link_capabilities", CommandKind::sync, &cursor_link::cursor_link_capabilities},
    {"cursor_link_trusted", CommandKind::sync, &cursor_link::cursor_link_trusted},
    {"cursor_link_unpair", CommandKind::sync, &cursor_link::cursor_link_unpair},
    {"cursor_link_send", CommandKind::sync, &cursor_link::cursor_link_send},
    {"cursor_link_hide", CommandKind::sync, &cursor_link::cursor_link_hide},
    {"cursor_link_device", CommandKind::sync, &cursor_link::cursor_link_device},
    {"cursor_link_rotation", CommandKind::sync, &cursor_link::cursor_link_rotation},
    {"cursor_link_cal_begin", CommandKind::sync, &cursor_link::cursor_link_cal_begin},
    {"cursor_link_cal_probe", CommandKind::sync, &cursor_link::cursor_link_cal_probe},
    {"cursor_link_cal_end", CommandKind::sync, &cursor_link::cursor_link_cal_end},
    {"cursor_link_cal_abort", CommandKind::sync, &cursor_link::cursor_link_cal_abort},
    {"cursor_link_cal_log", CommandKind::sync, &cursor_link::cursor_link_cal_log},
    {"calibration_get", CommandKind::sync, &calibration_store::calibration_get},
    {"calibration_save", CommandKind::sync, &calibration_store::calibration_save},
    {"calibration_list", CommandKind::sync, &calibration_store::calibration_list},
    {"calibration_delete", CommandKind::sync, &calibration_store::calibration_delete},
    {"profile_calibration_get", CommandKind::sync, &calibration_store::profile_calibration_get},
    {"session_bootstrap", CommandKind::async_blocking, &session::session_bootstrap},
    {"session_ensure", CommandKind::async_blocking, &session::session_ensure},
    {"session_current", CommandKind::async, &session::session_current},
    {"session_me", CommandKind::async_blocking, &session::session_me},
    {"auth_send_email_code", CommandKind::async_blocking, &session::auth_send_email_code},
    {"auth_register_email", CommandKind::async_blocking, &session::auth_register_email},
    {"auth_register_username", CommandKind::async_blocking, &session::auth_register_username},
    {"auth_login_email", CommandKind::async_blocking, &session::auth_login_email},
    {"auth_login_username", CommandKind::async_blocking, &session::auth_login_username},
    {"auth_password_reset_request", CommandKind::async_blocking, &session::auth_password_reset_request},
    {"auth_password_reset_confirm", CommandKind::async_blocking, &session::auth_password_reset_confirm},
    {"auth_logout", CommandKind::async_blocking, &session::auth_logout},
    {"profiles_list", CommandKind::async_blocking, &profiles::profiles_list},
    {"profile_get", CommandKind::async_blocking, &profiles::profile_get},
    {"profile_create", CommandKind::async_blocking, &profiles::profile_create},
    {"profile_save", CommandKind::async_blocking, &profiles::profile_save},
    {"profile_duplicate", CommandKind::async_blocking, &profiles::profile_duplicate},
    {"profile_delete", CommandKind::async_blocking, &profiles::profile_delete},
    {"profile_templates_list", CommandKind::async_blocking, &profiles::profile_templates_list},
    {"profile_template_get", CommandKind::async_blocking, &profiles::profile_template_get},
    {"profile_template_import", CommandKind::async_blocking, &profiles::profile_template_import},
    {"app_update_check", CommandKind::async_blocking, &app_update::app_update_check},
    {"app_update_download", CommandKind::sync, &app_update::app_update_download},
    {"basemaps_list", CommandKind::async_blocking, &basemaps::basemaps_list},
    {"basemap_upload", CommandKind::async_blocking, &basemaps::basemap_upload},
    {"basemap_download_url", CommandKind::async_blocking, &basemaps::basemap_download_url},
    {"basemap_thumbnail_url", CommandKind::async_blocking, &basemaps::basemap_thumbnail_url},
    {"basemap_cached_image", CommandKind::async_blocking, &basemaps::basemap_cached_image},
    {"basemap_delete", CommandKind::async_blocking, &basemaps::basemap_delete},
    {"remote_image_cached", CommandKind::async_blocking, &remote_images::remote_image_cached},
    {"lan_upload_start", CommandKind::sync, &lan_upload::lan_upload_start},
    {"lan_upload_stop", CommandKind::sync, &lan_upload::lan_upload_stop},
    {"lan_app_install_info", CommandKind::sync, &lan_upload::lan_app_install_info},
    {"qr_code_svg", CommandKind::sync, &lan_upload::qr_code_svg},
    {"driver_helper_inspect", CommandKind::async_blocking, &driver_helper::driver_helper_inspect},
    {"driver_helper_bind", CommandKind::async_blocking, &driver_helper::driver_helper_bind},
    {"driver_helper_restore", CommandKind::async_blocking, &driver_helper::driver_helper_restore},
    {"driver_list_recovery_points", CommandKind::async_blocking, &driver_helper::driver_list_recovery_points},
    {"driver_list_temp_drivers", CommandKind::async_blocking, &driver_helper::driver_list_temp_drivers},
    {"driver_cleanup_temp_drivers", CommandKind::async_blocking, &driver_helper::driver_cleanup_temp_drivers},
    {"driver_resolve_install_plan", CommandKind::async_blocking, &drivers::driver_resolve_install_plan},
    {"driver_subscribe_notification", CommandKind::async_blocking, &drivers::driver_subscribe_notification},
    {"diagnostics_journal", CommandKind::sync, &diagnostics::diagnostics_journal},
    {"diagnostics_export", CommandKind::sync, &diagnostics::diagnostics_export},
    {"runtime_perf_log", CommandKind::sync, &runtime_perf::runtime_perf_log},
    {"aiming_debug_log", CommandKind::sync, &runtime_perf::aiming_debug_log},
    {"feedback_diagnose_usb", CommandKind::async_blocking, &feedback::feedback_diagnose_usb},
    {"feedback_upload_logs", CommandKind::async_blocking, &feedback::feedback_upload_logs},
    {"feedback_upload_calibration", CommandKind::async_blocking, &feedback::feedback_upload_calibration},
    {"feedback_upload_usb_diagnose", CommandKind::async_blocking, &feedback::feedback_upload_usb_diagnose},
    {"runtime_engine_start", CommandKind::sync, &engine_commands::runtime_engine_start},
    {"runtime_engine_stop", CommandKind::sync, &engine_commands::runtime_engine_stop},
    {"runtime_engine_load", CommandKind::sync, &engine_commands::runtime_engine_load},
    {"runtime_engine_key", CommandKind::sync, &engine_commands::runtime_engine_key},
    {"runtime_engine_wheel", CommandKind::sync, &engine_commands::runtime_engine_wheel},
    {"runtime_engine_cursor_pos", CommandKind::sync, &engine_commands::runtime_engine_cursor_pos},
    {"runtime_engine_cursor_tap", CommandKind::sync, &engine_commands::runtime_engine_cursor_tap},
    {"runtime_engine_release", CommandKind::sync, &engine_commands::runtime_engine_release},
    {"runtime_engine_set_transform", CommandKind::sync, &engine_commands::runtime_engine_set_transform},
    {"runtime_engine_set_trails", CommandKind::sync, &engine_commands::runtime_engine_set_trails},
    {"runtime_engine_pen_shown", CommandKind::sync, &engine_commands::runtime_engine_pen_shown},
    {"device_snapshot", CommandKind::sync, &device::device_snapshot},
    {"cursor_link_cal_set_rotation", CommandKind::sync, &cursor_link::cursor_link_cal_set_rotation},
    {"cursor_link_cal_pen_probe", CommandKind::sync, &cursor_link::cursor_link_cal_pen_probe},
    {"runtime_engine_set_orientation", CommandKind::sync, &engine_commands::runtime_engine_set_orientation},
    {"profile_calibration_select", CommandKind::sync, &calibration_store::profile_calibration_select},
    {"profile_calibration_set_manual_rotation", CommandKind::sync,
     &calibration_store::profile_calibration_set_manual_rotation},
});

// The same rows ordered by name, for lookup by binary search.
constexpr auto kByName = [] {
  // The copy is needed because kRows is constant and has to keep its written order for
  // command_table(). The lambda runs during compilation, so the sorted array is ready before any
  // code runs and needs no lock or first-use initialisation.
  auto rows = kRows;
  // Names compare byte by byte, and find_command must search with the same ordering or it would
  // miss rows. An underscore sorts before the lower-case letters, so "profile_template_get" comes
  // before "profile_templates_list".
  std::sort(rows.begin(), rows.end(), [](const CommandRow& a, const CommandRow& b) { return a.name < b.name; });
  return rows;
}();

// std::to_array takes the length from the rows themselves, so a row lost or added by accident
// would otherwise compile unnoticed. Whoever adds or removes a command has to change this number
// too, which makes the change deliberate.
static_assert(kRows.size() == 122);
// Comparing neighbours is enough because the sorted copy puts equal names side by side; on kRows
// the same check would miss duplicates that stand apart. With two rows of one name, the binary
// search would reach one of them and the other handler could not be called.
static_assert(std::adjacent_find(kByName.begin(), kByName.end(),
                                 [](const CommandRow& a, const CommandRow& b) { return a.name == b.name; }) ==
                  kByName.end(),
              "command names are unique");

}  // namespace

// Gives the rows in the order they are written above, not sorted. The span refers to a constant
// with static storage, so it stays valid for the whole run and callers need not copy it.
std::span<const CommandRow> command_table() { return kRows; }

// Finds a row by its exact, case-sensitive name, or gives nullptr. The pointer leads into the
// sorted copy, not into the span that command_table() returns, so the two must not be compared or
// subtracted to get an index. It stays valid for the whole run, and the caller does not own it.
const CommandRow* find_command(std::string_view name) {
  // Finds the first row whose name is not less than the key, in about seven comparisons for 122
  // rows. The predicate takes a row and a bare name, so no dummy row has to be built for the
  // search.
  auto found = std::lower_bound(kByName.begin(), kByName.end(), name,
                                [](const CommandRow& row, std::string_view key) { return row.name < key; });
  // The search gives a position, not a match, so both checks are needed. A name after the last
  // row, such as "zzz", gives end(), which must not be dereferenced, hence that test first.
  // "profile_calibration" lands on "profile_calibration_get", which differs, so the result is
  // nullptr. An empty name lands on the first row and fails the same way.
  if (found == kByName.end() || found->name != name) return nullptr;
  return &*found;
}

// The dispatch through the table; the table is the program's, so it is here rather than beside the rows' type.
bool dispatch_command(tovix::shell::Invocation&& call) {
  // The name is read while the call is still intact; further down the invocation is moved into the
  // handler or the task, and nothing may read it after that.
  const CommandRow* row = find_command(call.command);
  // An unknown name is reported through the return value alone: no reply is sent here, and the
  // invocation has not been moved from, so the caller still holds it and can answer it.
  if (row == nullptr) return false;
  // An invocation without a shell has no runtime to spawn on, so its handler runs here whatever
  // its kind; an async_blocking command then blocks the caller until it is done. Otherwise only
  // sync commands take this path. For the others the shell's runtime is fetched before the capture
  // moves the call away, an order that C++17 guarantees for a member call and its arguments. The
  // lambda is mutable because it moves its captured call on into the handler.
  if (row->kind == CommandKind::sync || call.shell == nullptr) {
    row->handler(std::move(call));
    // True means that a row was found and its handler has returned, not that the command
    // succeeded; a failure reaches the page through the reply.
    return true;
  }
  // The task owns the invocation; the dispatcher returns before it runs.
  call.shell->runtime().spawn([handler = row->handler, call = std::move(call)]() mutable { handler(std::move(call)); });
  // Here true says only that the task was handed over. The handler may not have started yet, so a
  // caller must not take the return as a sign that the command's effects are in place.
  return true;
}

// The function that is passed to Shell::on_command as the command callback. It has to pass the
// call on with std::move, since a named rvalue reference is an lvalue and would not bind to
// dispatch_command's parameter.
bool invoke_handler(tovix::shell::Invocation&& call) { return dispatch_command(std::move(call)); }

}  // namespace tovix_lib
