/*
 * Pins the exact JSON text of the helper's answers. The first test and part of the second run
 * commands against fake devices, elevation and processes, and the rest wrap payloads or errors
 * directly. The expected strings contain the helper version, so they change together with
 * kHelperVersion.
 */
#include "response.hpp"

#include <gtest/gtest.h>

#include "fake_nodes.hpp"
#include "golden_file.hpp"
#include "commands.hpp"
#include "tovix/platform/fake/fake_elevation.hpp"
#include "tovix/platform/fake/fake_process_runner.hpp"

namespace tovix::driver_helper {
namespace {

using driver_helper::testing::expect_golden;

// The fakes live as long as the Helper, so what a test sets on them stays in force for its later
// answers.
struct Helper {
  platform::FakeDeviceNodeSource nodes;
  platform::FakeElevationProbe elevation;
  platform::FakeProcessRunner processes;

  // Runs one command and adds the trace id afterwards, since the response takes it separately from
  // the command.
  std::string answer(HelperCommand command, std::optional<std::string> trace_id = std::nullopt) {
    Facilities facilities{nodes, elevation, processes};
    HelperResponse response = commands::run(std::move(command), facilities);
    response.trace_id = std::move(trace_id);
    return serialize_response(response).value();
  }
};

TEST(Envelope, GoldenAnswerPerSubcommandKind) {
  Helper run;
  run.nodes.nodes = driver_helper::testing::phone_nodes();
  expect_golden("status.json", run.answer(StatusCommand{}));
  expect_golden("inspect_phone.json", run.answer(InspectCommand{}, "5b0e2c1e-7d3f-4a8e-9b21-3c4d5e6f7a8b"));
  expect_golden("inspect_phone_vid.json", run.answer(InspectCommand{{"18d1"}, {}}));
  // Set last because the error would stay in force for any inspect that followed.
  run.nodes.open_error = Error{"device_nodes_unavailable", "Access is denied. (0x80070005)"};
  expect_golden("inspect_failed.json", run.answer(InspectCommand{}, "t-1"));
}

TEST(Envelope, MembersAndNullRules) {
  Helper run;
  run.elevation.elevated = true;
  // The unknown test_signing keeps its key as null, while the absent error and trace id leave no
  // key at all.
  EXPECT_EQ(run.answer(StatusCommand{}),
            R"({"ok":true,"data":{"kind":"status","elevated":true,"test_signing":null},"helper_version":"0.10.1101",)"
            R"("platform":"windows"})");
  EXPECT_EQ(
      run.answer(InspectCommand{}),
      R"({"ok":true,"data":{"kind":"inspect","interfaces":[]},"helper_version":"0.10.1101","platform":"windows"})");

  struct Case {
    HelperPayload payload;
    // Only the start of the data is compared. The bind row stops after the original's instance_id,
    // so it does not fix the interface's remaining members.
    const char* data;
  };
  BindPayload bind;
  bind.original.instance_id = "I";
  const Case cases[] = {
      {bind, R"({"kind":"bind","instance_id":"","generated_inf_path":"","generated_cat_path":null,"signed_cat":false,)"
             R"("installed_oem_inf":null,"interface_guid":"","state_file":"","original":{"instance_id":"I",)"},
      {RestorePayload{"I", std::nullopt, "s.json", true},
       R"({"kind":"restore","instance_id":"I","removed_oem_inf":null,"state_file":"s.json","dry_run":true})"},
      {RecoveryPointsPayload{}, R"({"kind":"recovery_points","points":[]})"},
      {TempDriversPayload{}, R"({"kind":"temp_drivers","drivers":[]})"},
      {CleanupPayload{{"oem7.inf"}, {{"oem9.inf", "not_tovix"}}, false, true},
       R"({"kind":"cleanup","removed":["oem7.inf"],"skipped":[{"published_name":"oem9.inf","reason":"not_tovix"}],)"
       R"("purged_state":false,"dry_run":true})"},
  };
  for (const auto& c : cases) {
    const std::string text = serialize_response(HelperResponse::success(c.payload)).value();
    EXPECT_TRUE(text.starts_with(std::string(R"({"ok":true,"data":)") + c.data)) << text;
  }
}

TEST(Envelope, ErrorsEscapesAndDetailsOrder) {
  // The members are added with stdout first, yet exit_code comes first in the text, because
  // nlohmann::json keeps object keys sorted.
  nlohmann::json details = nlohmann::json::object();
  details["stdout"] = "x";
  details["exit_code"] = 5;
  auto response = HelperResponse::failure(
      HelperError{"pnputil_failed", "line\nquote\" back\\ tab\t \x01 /é", std::move(details)});
  response.trace_id = "t";
  EXPECT_EQ(
      serialize_response(response).value(),
      R"({"ok":false,"error":{"code":"pnputil_failed","message":"line\nquote\" back\\ tab\t \u0001 /é",)"
      R"("details":{"exit_code":5,"stdout":"x"}},"helper_version":"0.10.1101","platform":"windows","trace_id":"t"})");
}

}  // namespace
}  // namespace tovix::driver_helper
