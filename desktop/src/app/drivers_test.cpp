// The install plan and the notice subscription through the page, against the fake cloud service: every source of a
// plan, the refusals of a download, and the journal lines of each resolution.

#include "drivers/drivers.hpp"

#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "drivers/install_plan.hpp"
#include "fake_cloud.hpp"
#include "helper_process.hpp"
#include "memory_peak.hpp"
#include "test_zip.hpp"
#include "testing/driver_desktop.hpp"
#include "tovix/base/encoding.hpp"
#include "tovix/core/api/signing.hpp"
#include "tovix/core/drivers/package_key.hpp"

namespace tovix_lib::drivers {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tovix::api::signing::sha256_hex;
using tovix::testing::FakeCloud;

// The hardware ID of one interface function. The fixture puts it in the dossier and keys the
// offered package by it, and kInstance is the same ID followed by an instance suffix, so a mix-up
// of the two shows in the plan and in the journal.
constexpr const char* kId = "USB\\VID_18D1&PID_4EE7&MI_01";
constexpr const char* kInstance = "USB\\VID_18D1&PID_4EE7&MI_01\\6&2A3B4C5D&0&0001";
// A package passes with this INF because it names kId and lists a DeviceInterfaceGUIDs value. The
// cache test that expects a failed check keeps the ID but leaves out the GUID line.
const std::string kInf = "[Dev.NT]\r\n%Dev% = Install, USB\\VID_18D1&PID_4EE7&MI_01\r\n"
                         "HKR,,DeviceInterfaceGUIDs,0x10000,\"{9f543223-cede-4fa3-b376-a25ce9a30e74}\"\r\n";

// An "interface" scope needs the MI part and a "device" scope must not have it. The ID may be in
// any case, but the scope may not: "Device" is refused. A three-digit PID such as 4EE, a HID
// prefix, an appended instance suffix and an empty ID name no target.
TEST(PlanTarget, OneDeviceOrOneFunction) {
  struct Case {
    const char* id;
    const char* scope;
    bool names;
  } cases[] = {
      {"USB\\VID_18D1&PID_4EE7&MI_00", "interface", true},
      {"usb\\vid_18d1&pid_4ee7&mi_0a", "interface", true},
      {"USB\\VID_18D1&PID_4EE7&MI_00", "device", false},
      {"USB\\VID_18D1&PID_4EE7", "device", true},
      {"USB\\VID_18D1&PID_4EE7", "interface", false},
      {"USB\\VID_18D1&PID_4EE7", "Device", false},
      {"USB\\VID_18D1&PID_4EE", "device", false},
      {"HID\\VID_18D1&PID_4EE7&MI_00", "interface", false},
      {"USB\\VID_18D1&PID_4EE7&MI_00\\7&1A2B", "interface", false},
      {"", "interface", false},
  };
  for (const auto& c : cases) EXPECT_EQ(names_one_target(c.id, c.scope), c.names) << c.id << " " << c.scope;
}

// Each test gets its own folder, fake cloud and desktop. With no offer made, the cloud has no
// package for kId and a plan ends as server_pending, so a test that wants a download must call
// offer() first.
class Plans : public ::testing::Test {
 protected:
  // This runs after the members are built, desktop included, so the variables count only because
  // they are read when a plan is resolved. Clearing them first also removes what an earlier test
  // in the same process left set, such as a cache folder.
  void SetUp() override {
    for (const char* name : {"TOVIX_DRIVER_CACHE_DIR", "ProgramData", "LOCALAPPDATA", "TEMP"}) ::unsetenv(name);
    ::setenv("LOCALAPPDATA", (dir.path() / "local").c_str(), 1);
  }

  // The bytes are returned so that a test can write them to the cache, offer them or compute their
  // digest. Each call goes through the same scratch file, so keep the returned string rather than
  // the path.
  std::string package(const std::vector<tovix::testing::ZipMember>& members) {
    return tovix::testing::zip_bytes(dir.path() / "scratch.zip", members);
  }
  // The files sit in a subfolder and there is no manifest, unlike the cached package below, which
  // has them at the top level. Without a manifest the plan reports the signature status as
  // "unsigned".
  std::string good_package() { return package({{"drv/tovix.inf", kInf}, {"drv/tovix.cat", "catalog"}}); }
  void offer(json settings) { cloud.set({{"driverPackages", {{kId, std::move(settings)}}}}); }
  static json base64(const std::string& bytes) { return tovix::base64_encode(tovix::as_bytes(bytes)); }

  // The blanks around the ID are deliberate: "  USB\VID_18D1&PID_4EE7&MI_01 " must come back in
  // the plan without them. No scope is given, and a plain device ID is then refused as an
  // interface target.
  static json dossier(json target = {{"hardware_id", std::string("  ") + kId + " "}}) {
    return {{"template_version", "tovix-driver-temp-v1"},
            {"os", {{"name", "windows"}, {"arch", "amd64"}}},
            {"target", std::move(target)},
            {"selected_interface", {{"function_label", "ADB Interface"}, {"current_service", ""}}}};
  }
  // The instance ID and the current INF are not part of the dossier. They return in the plan's
  // interface and recoveryPoint, the latter being the state to go back to.
  json plan_args(json d = dossier()) {
    return {{"dossier", std::move(d)}, {"instanceId", kInstance}, {"currentInf", "oem9.inf"}, {"language", "en-US"}};
  }
  // Lookups and file downloads both appear in the log, so zero means that the cloud was not
  // contacted for either.
  std::size_t requests() { return cloud.log().size(); }

  testing::TempDir dir;
  FakeCloud cloud;
  // Must stay below dir and cloud: members are built in declaration order, and this one takes the
  // folder and the cloud's address. Destruction runs the other way, so the desktop goes before the
  // server and the folder it uses.
  testing::DriverDesktop desktop{dir.path(), std::make_shared<driver_helper::HelperHost>(), cloud.base_url()};
  // Made from the default dossier, so it fits only plans asked with that dossier. It names the
  // package's folder both in the cache and in the staging area.
  const std::string key = tovix::drivers::package_key(dossier());
};

TEST_F(Plans, AVerifiedCachedPackageAsksNothingOfTheCloud) {
  ::setenv("TOVIX_DRIVER_CACHE_DIR", (dir.path() / "cache").c_str(), 1);
  // The cache is looked up by key: the package has to be at <cache>/<key>/package.zip to be found.
  fs::create_directories(dir.path() / "cache" / key);
  // The signature status in manifest.json is what the plan later reports, which shows that the
  // manifest was read out of the ZIP.
  const std::string bytes = package(
      {{"tovix.inf", kInf}, {"tovix.cat", "catalog"}, {"manifest.json", R"({"signature_status":"test-signed"})"}});
  std::ofstream(dir.path() / "cache" / key / "package.zip", std::ios::binary) << bytes;

  const json plan = desktop.result("driver_resolve_install_plan", plan_args());
  EXPECT_EQ(plan["source"], "cache");
  EXPECT_EQ(plan["packageKey"], key);
  EXPECT_EQ(plan["targetHardwareId"], kId) << "trimmed, case kept";
  EXPECT_EQ(plan["packageZipPath"], (dir.path() / "cache" / key / "package.zip").string());
  EXPECT_EQ(plan["signatureStatus"], "test-signed");
  // A cached plan has no lifetime, while a plan from the cloud carries one, as the download test
  // checks.
  EXPECT_FALSE(plan.contains("expiresInSeconds"));
  EXPECT_EQ(plan["ready"], true);
  // The digest is that of the file as it lies in the cache, so the plan can be tied to those exact
  // bytes.
  EXPECT_EQ(plan["verification"]["observedPackageSha256"], sha256_hex(bytes));
  EXPECT_EQ(requests(), 0u);
}

// A bad cache entry is no error for the caller: the resolution goes on to the cloud, which has
// nothing to offer here, and the plan becomes pending after one request.
TEST_F(Plans, ACachedPackageThatFailsItsCheckIsPassedOverAndLeftAlone) {
  ::setenv("TOVIX_DRIVER_CACHE_DIR", (dir.path() / "cache").c_str(), 1);
  fs::create_directories(dir.path() / "cache" / key);
  const std::string no_guids = package({{"tovix.inf", std::string("%Dev% = Install, ") + kId}, {"tovix.cat", "c"}});
  std::ofstream(dir.path() / "cache" / key / "package.zip", std::ios::binary) << no_guids;
  const json plan = desktop.result("driver_resolve_install_plan", plan_args());
  EXPECT_EQ(plan["source"], "server_pending");
  EXPECT_EQ(requests(), 1u);
  // Read back to show that the rejected file was neither deleted nor rewritten.
  std::ifstream in(dir.path() / "cache" / key / "package.zip", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), no_guids);
}

TEST_F(Plans, APendingPlanCarriesTheRequestIdAndTheSubscriptionNamesIt) {
  const json plan = desktop.result("driver_resolve_install_plan", plan_args());
  const std::string request_id = plan["requestId"];
  // The whole plan is compared, so an added or missing field fails too. Parsing the expected text
  // and dumping it again gives both sides the same key order and spacing. The request ID is taken
  // from the plan itself, so only its presence and place are checked. With no package to look at,
  // each check is "skipped" and passed is still true, but ready is false.
  EXPECT_EQ(plan.dump(),
            json::parse(R"({"source":"server_pending","packageKey":")" + key +
                        R"(","targetHardwareId":"USB\\VID_18D1&PID_4EE7&MI_01",)"
                        R"("interface":{"instanceId":"USB\\VID_18D1&PID_4EE7&MI_01\\6&2A3B4C5D&0&0001",)"
                        R"("hardwareId":"USB\\VID_18D1&PID_4EE7&MI_01","functionLabel":"ADB Interface",)"
                        R"("currentService":"","currentInf":"oem9.inf"},)"
                        R"("recoveryPoint":{"instanceId":"USB\\VID_18D1&PID_4EE7&MI_01\\6&2A3B4C5D&0&0001",)"
                        R"("hardwareId":"USB\\VID_18D1&PID_4EE7&MI_01","originalService":"",)"
                        R"("originalInf":"oem9.inf","originalDriverState":"needs_winusb_binding"},)"
                        R"("verification":{"infSha256":"skipped","catSha256":"skipped",)"
                        R"("packageSha256":"skipped","hardwareIdMatch":"skipped",)"
                        R"("authenticode":"skipped","passed":true},"requestId":")" +
                        request_id + R"(","dryRun":true,"ready":false})")
                .dump());
  const auto lines = desktop.journal();
  // One resolution writes two lines, the lookup first and then the verification, even when there
  // was no package to verify.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["event"], "driver_lookup");
  EXPECT_EQ(lines[1]["event"], "package_verify");
  for (const auto& line : lines) {
    EXPECT_EQ(line["outcome"], "ok");
    EXPECT_EQ(line["package_source"], "server_pending");
    EXPECT_EQ(line["package_key"], key);
    EXPECT_EQ(line["hardware_id"], kId);
    EXPECT_EQ(line["instance_id"], kInstance);
    EXPECT_FALSE(line.contains("trace_id"));
  }

  // No device label is sent, and the cloud is expected to hold an empty string for it rather than
  // no field.
  const json subscribed = desktop.result(
      "driver_subscribe_notification",
      {{"packageKey", key}, {"requestId", request_id}, {"email", "a@b.c"}, {"language", "en-US"}});
  EXPECT_EQ(subscribed, json({{"status", "subscribed"}}));
  EXPECT_EQ(cloud.state()["driverSubscriptions"][0]["deviceLabel"], "");
  EXPECT_EQ(desktop.journal().size(), 2u) << "a subscription is not journalled";
}

// The cache folder variable is unset here, so the package can come only from the offer. The checks
// that a pending plan skips now read "pass".
TEST_F(Plans, ADownloadedPackageIsVerifiedAndStaged) {
  const std::string bytes = good_package();
  offer({{"zipBase64", base64(bytes)}});
  const json plan = desktop.result("driver_resolve_install_plan", plan_args());
  EXPECT_EQ(plan["source"], "cloud");
  EXPECT_EQ(plan["ready"], true);
  EXPECT_EQ(plan["signatureStatus"], "unsigned");
  EXPECT_EQ(plan["expiresInSeconds"], 900);
  EXPECT_EQ(plan["verification"]["infSha256"], "pass");
  EXPECT_EQ(plan["verification"]["packageSha256"], "pass");
  EXPECT_EQ(plan["verification"]["hardwareIdMatch"], "pass");
  // SetUp points LOCALAPPDATA into the test's folder, which keeps staging away from the real user
  // data. The staged file must equal the served bytes, not just exist.
  const fs::path staged = dir.path() / "local" / "Tovix" / "driver-helper" / "packages" / key / "package.zip";
  EXPECT_EQ(plan["packageZipPath"], staged.string());
  std::ifstream in(staged, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  EXPECT_EQ(desktop.journal().back()["package_source"], "cloud");
}

// Covers refusals before the lookup, on the lookup's answer and after the download. Each must give
// the same code in the reply and in the last journal line.
TEST_F(Plans, RefusalsAreJournalledAndStageNothing) {
  const std::string bytes = good_package();
  struct Case {
    const char* what;
    json offer;  // null: nothing offered
    json dossier;
    const char* code;
    // Whether a file request is expected. Only the wrong INF digest needs the bytes to be noticed;
    // a missing package digest or link is refused from the lookup's answer alone.
    bool downloads;
  } cases[] = {
      {"a wrong INF digest",
       {{"zipBase64", base64(bytes)}, {"payload", {{"infSha256", sha256_hex("x")}}}},
       dossier(),
       "driver_package_verification_failed",
       true},
      {"no package digest",
       {{"zipBase64", base64(bytes)}, {"omit", {"packageSha256"}}},
       dossier(),
       "driver_package_verification_failed",
       false},
      {"no download link",
       {{"zipBase64", base64(bytes)}, {"payload", {{"downloadUrl", nullptr}}}},
       dossier(),
       "driver_package_no_url",
       false},
      {"a hit without a package", {{"malformed", true}}, dossier(), "driver_lookup_malformed", false},
      {"no target", nullptr, dossier(json::object()), "driver_no_interface_target", false},
      {"a device id for an interface", nullptr, dossier({{"hardware_id", "USB\\VID_18D1&PID_4EE7"}}),
       "driver_no_interface_target", false},
  };
  for (const auto& c : cases) {
    // Drops the log as well as the offer, otherwise the download of the first case would count
    // against the later ones.
    cloud.reset();
    // A case without an offer gets a malformed one on purpose: if the target check let the request
    // through, the code would be driver_lookup_malformed instead of driver_no_interface_target.
    offer(c.offer.is_null() ? json{{"malformed", true}} : c.offer);
    const json reply = desktop.call("driver_resolve_install_plan", plan_args(c.dossier));
    EXPECT_EQ(reply["ok"], false) << c.what;
    EXPECT_EQ(reply["error"]["code"], c.code) << c.what << ": " << reply.dump();
    const json line = desktop.journal().back();
    EXPECT_EQ(line["event"], "driver_lookup") << c.what;
    EXPECT_EQ(line["outcome"], "fail") << c.what;
    EXPECT_EQ(line["code"], c.code) << c.what;
    EXPECT_EQ(line["instance_id"], kInstance) << c.what;
    EXPECT_FALSE(line.contains("package_key")) << c.what;
    bool downloaded = false;
    for (const auto& request : cloud.log())
      downloaded = downloaded || request["target"].get<std::string>().starts_with("/files/");
    EXPECT_EQ(downloaded, c.downloads) << c.what;
    // A dossier without a usable target is refused before anything is sent, lookup included.
    if (std::string(c.code) == "driver_no_interface_target") {
      EXPECT_TRUE(cloud.log().empty()) << c.what;
    }
  }
  EXPECT_FALSE(fs::exists(dir.path() / "local" / "Tovix" / "driver-helper" / "packages"));
}

// The download is cut at the cap (small here; the program's is 128 MiB): an answer of exactly the cap is taken
// whole and then checked; one byte more fails as the download's network error, and a far larger one is refused
// from its announced length, before the process holds more than the cap of it. Nothing is staged.
TEST_F(Plans, ADownloadPastTheCapFailsAndNothingPastTheCapIsKept) {
  // 16 << 20 is 16777216, the number that the expected messages quote, so the two must change
  // together.
  constexpr std::size_t kCap = 16u << 20;
  // The plan is resolved without the page here, because the cap is a parameter of
  // resolve_install_plan. The client gets its base address from the lookup function and finds no
  // other variable set.
  auto api = build_api_client(
                 [&](const std::string& name) -> std::optional<std::string> {
                   if (name == "TOVIX_API_BASE_URL") return cloud.base_url();
                   return std::nullopt;
                 },
                 tovix::platform::make_memory_credential_store())
                 .value();
  struct Case {
    const char* what;
    std::size_t served;
    const char* code;
    const char* message;
  } cases[] = {
      {"exactly the cap", kCap, "driver_package_verification_failed", nullptr},
      {"one byte past it", kCap + 1, "network_error", "body longer than 16777216 bytes"},
      {"four times the cap", 4 * kCap, "network_error", "body longer than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    cloud.reset();
    // The offer still describes the small good package, but its link leads to a filler body. The
    // body of exactly 16777216 bytes is therefore read to its end and then fails verification, not
    // the size limit.
    offer({{"zipBase64", base64(good_package())}, {"payload", {{"downloadUrl", cloud.origin() + "/files/big.zip"}}}});
    cloud.script({{"method", "GET"}, {"path", "/files/big.zip"}, {"bodyFill", c.served}});
    const tovix::testing::MemoryPeak peak;
    const auto plan = resolve_install_plan(*api, dossier(), kInstance, "oem9.inf", "en-US", kCap);
    ASSERT_FALSE(plan) << c.what;
    EXPECT_EQ(plan.error().code, c.code) << c.what;
    if (c.message) {
      EXPECT_EQ(plan.error().message.value_or(""), c.message) << c.what;
    }
    // Memory is checked only for bodies past the cap and where the peak can be measured. The limit
    // is 16 + 2 = 18 MiB, far below the 64 MiB of the largest body.
    if (c.served > kCap && peak.measurable()) {
      EXPECT_LE(peak.grown_mib(), kCap / (1u << 20) + 2)
          << c.what << ": peak memory above the level before the download";
    }
  }
  EXPECT_FALSE(fs::exists(dir.path() / "local" / "Tovix" / "driver-helper" / "packages"));
}

TEST_F(Plans, WithoutAStagingFolderAVerifiedDownloadFails) {
  ::unsetenv("LOCALAPPDATA");
  ::unsetenv("TEMP");
  // No user data folder either; the shared temporary folder never stands in.
  std::vector<std::pair<std::string, std::optional<std::string>>> kept;
  // SetUp does not restore these two, so their values are kept and put back before the
  // expectations. Later tests in the process then see the environment they started with.
  for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
    const char* value = std::getenv(name);
    kept.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    ::unsetenv(name);
  }
  offer({{"zipBase64", base64(good_package())}});
  const json reply = desktop.call("driver_resolve_install_plan", plan_args());
  for (const auto& [name, value] : kept)
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
  EXPECT_EQ(reply["error"]["code"], "driver_package_stage_failed") << reply.dump();
  EXPECT_EQ(reply["error"]["developerMessage"], "no staging dir");
}

TEST_F(Plans, AReplacedSessionIsAnnouncedBeforeTheRejection) {
  cloud.script({{"method", "POST"},
                {"path", "/driver-packages/lookup"},
                {"status", 401},
                {"bodyJson", {{"error", {{"code", "desktop_session_replaced"}, {"message", "elsewhere"}}}}}});
  // Sent without waiting for its reply, because two messages must be read in order: the session
  // event and then the rejection.
  desktop.send("driver_resolve_install_plan", plan_args());
  const json first = desktop.reply();
  EXPECT_EQ(first.value("event", ""), "tovix://session") << first.dump();
  const json second = desktop.reply();
  EXPECT_EQ(second["error"]["code"], "desktop_session_replaced");
  EXPECT_EQ(desktop.journal().back()["code"], "desktop_session_replaced");
}

// Inspect, plan and bind with the real helper: the dossier of the phone's ADB function goes to the cloud, whose
// package is downloaded, verified, staged and installed through the fake driver-store tool.
TEST_F(Plans, TheWholeRoadFromInspectionToABindWithTheCloudsPackage) {
  if (geteuid() != 0) GTEST_SKIP() << "installing needs an elevated helper (root)";
  const fs::path program_dir = dir.path() / "program";
  testing::real_helper_on_test_machine(dir.path(), program_dir);
  // A second desktop is needed because the fixture's has a default helper host, while this one
  // starts the helper from program_dir. Its own run folder keeps its files apart.
  testing::DriverDesktop phone_desktop(dir.path() / "run",
                                       testing::helper_host(program_dir, testing::consent_program(dir.path(), true)),
                                       cloud.base_url());
  offer({{"zipBase64", base64(good_package())}});

  const json inspected = phone_desktop.result("driver_helper_inspect", {{"vid", {"18d1"}}});
  json adb;
  // The function with mi "01" is the one kId names. If none is found, adb stays null and the
  // assertion below prints the inspection.
  for (const auto& i : inspected["data"]["interfaces"]) {
    if (i["mi"] == "01") adb = i;
  }
  ASSERT_TRUE(adb.is_object()) << inspected.dump();
  const json plan = phone_desktop.result("driver_resolve_install_plan", {{"dossier", adb["dossier"]},
                                                                         {"instanceId", adb["instance_id"]},
                                                                         {"currentInf", nullptr},
                                                                         {"language", "en-US"}});
  ASSERT_EQ(plan["source"], "cloud") << plan.dump();

  // The bind is told where the package came from through recoveryMetadata, filled from the plan.
  // The install line in the journal has to repeat that source and key.
  const json bound = phone_desktop.result("driver_helper_bind", {{"instanceId", adb["instance_id"]},
                                                                 {"packageZipPath", plan["packageZipPath"]},
                                                                 {"elevated", true},
                                                                 {"recoveryMetadata",
                                                                  {{"packageSource", plan["source"]},
                                                                   {"packageKey", plan["packageKey"]},
                                                                   {"targetHardwareId", plan["targetHardwareId"]}}}});
  ASSERT_EQ(bound["ok"], true) << bound.dump();
  const json installed = phone_desktop.journal().back();
  EXPECT_EQ(installed["event"], "driver_install");
  EXPECT_EQ(installed["outcome"], "ok");
  EXPECT_EQ(installed["package_source"], "cloud");
  EXPECT_EQ(installed["package_key"], plan["packageKey"]);
  EXPECT_EQ(installed["hardware_id"], kId);
}

}  // namespace
}  // namespace tovix_lib::drivers
