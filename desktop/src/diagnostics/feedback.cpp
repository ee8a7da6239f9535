/*
 * Runs the USB diagnosis and uploads three kinds of feedback bundle. The upload handlers differ
 * only in the UploadPlan they fill in: a tag, a function that gathers the files and one that
 * describes the upload. All of them then pass through start_upload, which hands the work to
 * run_cloud_call, where upload gathers, zips, describes and sends in that order. The diagnosis
 * takes another path, a blocking task on the shell's runtime whose second function sends the
 * reply.
 */
#include "diagnostics/feedback.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "account/cloud_state.hpp"
#include "account/session.hpp"
#include "command/app_info.hpp"
#include "command/app_paths.hpp"
#include "command/command_args.hpp"
#include "diagnostics/feedback_phone.hpp"
#include "device/libusb_backend.hpp"
#include "device/usb_state.hpp"
#include "diagnostics/feedback_bundle.hpp"
#include "diagnostics/feedback_title.hpp"
#include "diagnostics/usb_diagnose.hpp"
#include "tovix/base/clock.hpp"
#include "tovix/base/time_text.hpp"

namespace tovix_lib::feedback {
namespace {

namespace fs = std::filesystem;
using tovix::api::ApiError;
using tovix::api::ApiResult;
using tovix::api::LogUploadRequest;

struct UploadLogsArgs {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::string language;

  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("UploadLogsArgs", field("title", &UploadLogsArgs::title),
                               field("description", &UploadLogsArgs::description),
                               field("language", &UploadLogsArgs::language))
        .accept_array();
  }
};

struct UploadCalibrationArgs {
  std::string device_key;
  std::optional<std::string> session_id;
  std::string language;

  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("UploadCalibrationArgs", field("deviceKey", &UploadCalibrationArgs::device_key),
                               field("sessionId", &UploadCalibrationArgs::session_id),
                               field("language", &UploadCalibrationArgs::language))
        .accept_array();
  }
};

struct UploadUsbDiagnoseArgs {
  std::string language;

  static auto json_record() {
    return tovix::json::record("UploadUsbDiagnoseArgs",
                               tovix::json::field("language", &UploadUsbDiagnoseArgs::language))
        .accept_array();
  }
};

// One upload: which bundle, how its entries are gathered, and the record that describes it (made after the
// archive, with the time of that moment).
struct UploadPlan {
  LogUploadTag tag;
  // Gets an empty path when the application data folder is unknown; the gatherers used here answer
  // that with app_data_unavailable, and an empty selection with nothing_to_upload.
  std::function<ApiResult<BundleEntries>(const std::optional<fs::path>& app_data)> gather;
  // Fills in what is particular to the kind of bundle. The tag and phone are left out, since
  // upload sets them afterwards and would overwrite them.
  std::function<LogUploadRequest(tovix::Clock::wall_time now)> describe;
  std::string language;
};

// The companion link's view of the phone, when the link runs.
std::optional<tovix::api::LogUploadPhone> phone_of(tovix::shell::Invocation& call) {
  auto* link = call.shell->state<cursor_link::CursorLinkState>();
  return link != nullptr ? cursor_link::connected_device_snapshot(*link) : std::nullopt;
}

// The same name for every archive of a kind: the service gives each upload a storage key of its own.
std::string archive_file_name(LogUploadTag tag) { return std::string(archive_stem(tag)) + ".zip"; }

// Each step returns its error at once, so the service is contacted only with a finished archive.
session::CloudOutcome upload(tovix::api::ApiClient& api, const UploadPlan& plan,
                             const std::optional<tovix::api::LogUploadPhone>& phone) {
  auto entries = plan.gather(app_data_dir(process_env()));
  if (!entries) return std::unexpected(std::move(entries.error()));
  // This time goes into the archive's manifest. The description reads the clock again after
  // zipping, so a stamped title can be later than the manifest's generatedAt.
  const auto built_at = tovix::system_clock().wall_now();
  // The tag also decides masking: build_zip passes text members through mask_secrets for AppLogs
  // alone. Files it cannot read or fit under the cap are listed as skipped in the manifest and do
  // not fail the upload.
  auto zip = build_zip(*entries, plan.tag, built_at);
  if (!zip) return std::unexpected(std::move(zip.error()));
  // The cap bounds the raw files (what does not fit was skipped); the archive is sent whatever its compressed size.
  LogUploadRequest request = plan.describe(tovix::system_clock().wall_now());
  request.tag = std::string(tag_text(plan.tag));
  request.phone = phone;
  return session::written(api.upload_feedback_logs(*zip, archive_file_name(plan.tag), request, plan.language));
}

void start_upload(tovix::shell::Invocation call, std::shared_ptr<tovix::api::ApiClient> api, UploadPlan plan,
                  std::optional<tovix::api::LogUploadPhone> phone) {
  // The closure owns everything upload needs: its shared pointer keeps the API client alive, and
  // the plan and phone are moved in, so nothing refers to the handler's locals.
  session::run_cloud_call(std::move(call), [api = std::move(api), plan = std::move(plan), phone = std::move(phone)] {
    return upload(*api, plan, phone);
  });
}

}  // namespace

void feedback_diagnose_usb(tovix::shell::Invocation call) {
  auto args = read_args(call, State<UsbState>{"state"});
  if (!args) return;
  auto& [usb_state] = *args;
  // The runtime is looked up before the arguments are evaluated, an order C++17 guarantees, so
  // call is still whole here although the second lambda moves it away. The first lambda holds its
  // own reference to the USB handle and leaves replying to the second.
  call.shell->runtime().blocking(
      [usb = usb_state->usb_handle]() -> tovix::Result<std::string> {
        // A standard exception becomes an error result here, so the page gets a rejection with the
        // cause instead of the exception leaving the task.
        try {
          return write_usb_diagnose_report(
              run_usb_diagnose(usb->usb(), app_data_dir(process_env()), tovix::system_clock()));
        } catch (const std::exception& fault) {
          return tovix::fail("internal_error", std::string("usb diagnose task failed: ") + fault.what());
        }
      },
      [call = std::move(call)](tovix::Result<std::string> report) mutable {
        if (report) {
          call.reply.resolve(std::move(*report));
        } else {
          call.reply.reject_text(report.error().message);  // the page reads the sentence alone
        }
      });
}

void feedback_upload_logs(tovix::shell::Invocation call) {
  auto args = read_args(call, State<CloudState>{"state"}, Arg<UploadLogsArgs>{"args"});
  if (!args) return;
  auto& [cloud, record] = *args;
  UploadPlan plan{LogUploadTag::AppLogs, app_log_entries,
                  [title = record.title, description = record.description](tovix::Clock::wall_time now) {
                    LogUploadRequest request;
                    // The page's title is used unchanged if has_visible_text accepts it; otherwise
                    // one is made from the time passed in, which is read after the archive is
                    // built.
                    request.title = has_visible_text(title.value_or("")) ? *title : stamped_title(now);
                    request.description = description.value_or("");
                    return request;
                  },
                  record.language};
  // Read in a statement of its own, because the next one moves call away and the order in which
  // function arguments are evaluated is not fixed.
  auto phone = phone_of(call);
  start_upload(std::move(call), cloud->api, std::move(plan), std::move(phone));
}

void feedback_upload_calibration(tovix::shell::Invocation call) {
  auto args = read_args(call, State<CloudState>{"state"}, Arg<UploadCalibrationArgs>{"args"});
  if (!args) return;
  auto& [cloud, record] = *args;
  auto* link = call.shell->state<cursor_link::CursorLinkState>();
  // Copied now, so the bundle shows the session as it was when the command began.
  std::optional<fs::path> calibration_log = link != nullptr ? cursor_link::latest_calibration_log(*link) : std::nullopt;
  // Only the path is fixed at this point; the file is read when the archive is built. If the log
  // has gone by then, calibration_entries leaves it out and the bundle holds just the calibration
  // store, or fails with nothing_to_upload when that is absent too.
  UploadPlan plan{LogUploadTag::CalibrationResult,
                  [calibration_log](const std::optional<fs::path>& app_data) {
                    return calibration_entries(app_data, calibration_log);
                  },
                  [device_key = record.device_key, session_id = record.session_id](tovix::Clock::wall_time) {
                    LogUploadRequest request;
                    // The title comes from the device key and not from the clock, so the time
                    // argument goes unused.
                    request.title = calibration_title(device_key);
                    request.device_key = device_key;
                    request.session_id = session_id.value_or("");
                    return request;
                  },
                  record.language};
  auto phone = phone_of(call);
  start_upload(std::move(call), cloud->api, std::move(plan), std::move(phone));
}

void feedback_upload_usb_diagnose(tovix::shell::Invocation call) {
  auto args = read_args(call, State<CloudState>{"state"}, Arg<UploadUsbDiagnoseArgs>{"args"});
  if (!args) return;
  auto& [cloud, record] = *args;
  // No diagnosis is run here: usb_diagnose_entries picks the most recently written
  // usb-diagnose-*.log in the logs folder. With reports written at 10:00 and 10:05, just the
  // second is sent; with none, the upload ends in nothing_to_upload.
  UploadPlan plan{LogUploadTag::UsbDiagnose, usb_diagnose_entries,
                  [](tovix::Clock::wall_time now) {
                    LogUploadRequest request;
                    request.title = stamped_title(now);
                    return request;
                  },
                  record.language};
  auto phone = phone_of(call);
  start_upload(std::move(call), cloud->api, std::move(plan), std::move(phone));
}

}  // namespace tovix_lib::feedback
