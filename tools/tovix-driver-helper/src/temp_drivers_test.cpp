/*
 * Checks how the driver listing is split into entries, which entries count as the product's, and
 * what a cleanup does with each target. The first two tests hand text or built entries straight to
 * the functions. The cleanup tests go through CleanupRun, whose script answers in place of the
 * driver store tool, and compare the returned payload with the calls the rig recorded. The
 * scripted listing stays the same after a deletion, which the expectations for repeated targets
 * rely on.
 */
#include "temp_drivers.hpp"

#include <gtest/gtest.h>

#include "tovix/base/path_text.hpp"
#include "tovix/base/this_process.hpp"

#include "helper_rig.hpp"
#include "test_files.hpp"

namespace tovix::driver_helper::commands {
namespace {

using driver_helper::testing::exited;
using driver_helper::testing::Rig;
using Args = std::vector<std::string>;

// Writes one entry with the labels in the tool's order and a blank line at its end. A shorter list
// leaves the later labels out, so two values give only the published and original names.
std::string block(const std::vector<std::string>& values) {
  static const char* labels[] = {"Published Name", "Original Name",  "Provider Name", "Class Name",
                                 "Class GUID",     "Driver Version", "Signer Name"};
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) out += std::string(labels[i % 7]) + ":   " + values[i] + "\r\n";
  return out + "\r\n";
}

// A store with two product drivers (by original name and by provider) and one of another vendor.
const std::string kListing = "Driver store tool\r\n\r\n" +
                             block({"oem12.inf", "tovix_winusb_usb_vid_18d1.inf", "Contoso", "USBDevice", "{G}",
                                    "01/01/2026 1.0.0.0", "Contoso Signing"}) +
                             block({"oem3.inf", "android_winusb.inf", "Google, Inc.", "USBDevice", "{G}", "v",
                                    "Microsoft"}) +
                             block({"OEM7.INF", "x.inf", "wexlo", "USBDevice", "{G}", "v", ""});

TEST(TempDriverListing, BlocksValuesByPositionAndTheProductTest) {
  // Three of the added blocks must vanish: "oem.inf" has no number, "oem12a.inf" has a letter
  // after it, and the third has an empty published name. "oem20.inf" is kept although the text
  // stops without a blank line or line feed.
  const std::string listing = kListing + "   \n" + block({"oem.inf", "tovix.inf"}) +
                              block({"oem12a.inf", "tovix.inf"}) + "Published Name:\nOriginal Name: tovix.inf\n\n" +
                              "Published Name: oem20.inf\nno colon here\nOriginal Name:\n" +
                              "Provider Name: T o v i x\nDriver Version: 01/01/2026 1.0.0.0";
  const auto drivers = parse_driver_listing(listing, "");
  ASSERT_EQ(drivers.size(), 4u);
  EXPECT_EQ(drivers[0].published_name, "oem12.inf");
  EXPECT_EQ(drivers[0].driver_version, "01/01/2026 1.0.0.0");
  EXPECT_EQ(drivers[0].signer_name, "Contoso Signing");
  EXPECT_TRUE(drivers[0].is_tovix);  // original name
  EXPECT_FALSE(drivers[1].is_tovix);
  EXPECT_EQ(drivers[2].published_name, "OEM7.INF");
  EXPECT_EQ(drivers[2].signer_name, std::nullopt);
  EXPECT_TRUE(drivers[2].is_tovix);  // provider
  EXPECT_EQ(drivers[3].published_name, "oem20.inf");
  // The line without a colon takes no position, while the empty original name keeps its own. So
  // the provider still lands third, and the version, as the fourth value, lands in the class name.
  EXPECT_EQ(drivers[3].original_name, std::nullopt);
  EXPECT_EQ(drivers[3].provider_name, "T o v i x");
  EXPECT_EQ(drivers[3].class_name, "01/01/2026 1.0.0.0");  // values go by position, labels are not read
  EXPECT_EQ(drivers[3].signer_name, std::nullopt);
  EXPECT_TRUE(drivers[3].is_tovix);
}

TEST(TempDriverListing, ProductTestRules) {
  auto driver = [](std::optional<std::string> original, std::optional<std::string> provider,
                   std::optional<std::string> signer) {
    return TempDriver{"oem1.inf",   std::move(original), std::move(provider), std::nullopt,
                      std::nullopt, std::nullopt,        std::move(signer),   false};
  };
  const std::string signer = "Wexlo Technology Co., Ltd.";
  struct Case {
    TempDriver d;
    bool expected;
  };
  // The original name needs the product prefix once trimmed, in either case. The provider must
  // match as a whole after its spaces are removed, so "TO VIX" passes and "Tovix Inc" fails. The
  // signer must equal the configured name apart from case and outer spaces.
  const std::vector<Case> cases = {
      {driver("  TOVIX_winusb.inf", std::nullopt, std::nullopt), true},
      {driver("my_tovix.inf", std::nullopt, std::nullopt), false},
      {driver(std::nullopt, "TO VIX", std::nullopt), true},
      {driver(std::nullopt, "Tovix Inc", std::nullopt), false},
      {driver(std::nullopt, std::nullopt, " wexlo technology co., ltd. "), true},
      {driver(std::nullopt, std::nullopt, "Wexlo Technology Co., Ltd. (test)"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_tovix_driver(c.d, signer), c.expected)
        << c.d.original_name.value_or("-") << " " << c.d.provider_name.value_or("-") << " "
        << c.d.signer_name.value_or("-");
  }
  // Without a configured signer name no signer makes a driver the product's.
  EXPECT_FALSE(is_tovix_driver(driver(std::nullopt, std::nullopt, "Microsoft Windows"), ""));
  // A missing signer and an empty configured name must not count as equal.
  EXPECT_FALSE(is_tovix_driver(driver(std::nullopt, std::nullopt, std::nullopt), ""));
}

// A rig whose tool answers from the fields below. The script reads them at call time, so a test
// may fill them after construction; it holds a pointer to this object, which must therefore stay
// where it was built.
struct CleanupRun {
  Rig rig;
  std::map<std::string, platform::ProcessOutcome> delete_outcomes;  // by target; default exit 0
  std::optional<platform::ProcessOutcome> listing;

  CleanupRun() {
    rig.script([this](const Args& args) -> Result<platform::ProcessOutcome> {
      if (args[0] == "/enum-drivers") return listing.value_or(exited(0, kListing));
      // The target is looked up exactly as passed, so "OEM12.INF" and "oem12.inf" can have
      // different outcomes.
      if (auto found = delete_outcomes.find(args[1]); found != delete_outcomes.end()) return found->second;
      return exited(0);
    });
  }
  std::expected<CleanupPayload, HelperError> run(const CleanupCommand& c) {
    auto f = rig.facilities();
    return cleanup(c, f);
  }
  // Keeps only the delete calls, in the order made. The rig goes on recording across runs and
  // changed scripts, so the count covers its whole life.
  std::vector<Args> deletions() const {
    std::vector<Args> out;
    for (auto& call : rig.tool_calls()) {
      if (call[0] == "/delete-driver") out.push_back(call);
    }
    return out;
  }
};

std::vector<std::pair<std::string, std::string>> skips(const CleanupPayload& p) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& s : p.skipped) out.emplace_back(s.published_name, s.reason);
  return out;
}

TEST(Cleanup, EachTargetIsReCheckedAgainstTheLiveSetAndItsSkipReasonKept) {
  CleanupRun run;
  run.delete_outcomes["oem7.inf"] = exited(259);
  run.delete_outcomes["OEM12.INF"] = exited(3010, "", "  reboot needed \n");
  // "oem3.inf" is listed but another vendor's and "nothing.inf" is not listed, so neither reaches
  // the tool. "oem7.inf" matches the listed "OEM7.INF" despite its case. Repeats are not merged:
  // "oem12.inf" is deleted and reported twice.
  auto result = run.run({{"oem3.inf", "nothing.inf", "oem7.inf", "OEM12.INF", "oem12.inf", "oem12.inf"}});
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->removed, (std::vector<std::string>{"oem12.inf", "oem12.inf"}));
  // Exit 259 becomes "not_found"; another non-zero exit, here 3010, is kept with its code and the
  // trimmed error text.
  EXPECT_EQ(skips(*result), (std::vector<std::pair<std::string, std::string>>{
                                {"oem3.inf", "not_tovix"},
                                {"nothing.inf", "not_tovix"},
                                {"oem7.inf", "not_found"},
                                {"OEM12.INF", "pnputil_failed exit Some(3010); stderr=reboot needed"}}));
  EXPECT_EQ(run.deletions(), (std::vector<Args>{{"/delete-driver", "oem7.inf", "/uninstall", "/force"},
                                                {"/delete-driver", "OEM12.INF", "/uninstall", "/force"},
                                                {"/delete-driver", "oem12.inf", "/uninstall", "/force"},
                                                {"/delete-driver", "oem12.inf", "/uninstall", "/force"}}));
  EXPECT_FALSE(result->purged_state);
  EXPECT_FALSE(result->dry_run);
}

TEST(Cleanup, TargetChoiceDryRunAndFailures) {
  {  // --all lists the live set; --oem-inf wins over it
    CleanupRun run;
    // The command's fields are, in order, the targets, all, purge and dry run. With all set, the
    // names come back in the listing's order and spelling, so "OEM7.INF" stays in capitals.
    auto all = run.run({{}, true});
    EXPECT_EQ(all->removed, (std::vector<std::string>{"oem12.inf", "OEM7.INF"}));
    auto both = run.run({{"oem12.inf"}, true});
    EXPECT_EQ(both->removed, (std::vector<std::string>{"oem12.inf"}));
    auto none = run.run({});
    EXPECT_TRUE(none->removed.empty());
    EXPECT_TRUE(none->skipped.empty());
  }
  {  // a dry run needs no elevation, lists but deletes nothing
    CleanupRun run;
    run.rig.elevation.elevated = false;
    // The removed list then names what a real run would try to delete. The purge is asked for as
    // well but must not happen.
    auto dry = run.run({{"oem12.inf", "oem3.inf"}, false, true, true});
    ASSERT_TRUE(dry.has_value());
    EXPECT_EQ(dry->removed, (std::vector<std::string>{"oem12.inf"}));
    EXPECT_EQ(skips(*dry), (std::vector<std::pair<std::string, std::string>>{{"oem3.inf", "not_tovix"}}));
    EXPECT_FALSE(dry->purged_state);
    EXPECT_TRUE(dry->dry_run);
    EXPECT_TRUE(run.deletions().empty());
    auto refused = run.run({{}, true});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "not_elevated");
    EXPECT_EQ(refused.error().message, "cleanup requires the helper to run as administrator");
  }
  {  // a tool that cannot start for one target, and a failed listing
    CleanupRun run;
    // Replaces the script from the constructor: the listing works but each deletion fails to
    // start, which skips that target and is not an error of the whole run.
    run.rig.script([](const Args& args) -> Result<platform::ProcessOutcome> {
      if (args[0] == "/enum-drivers") return exited(0, kListing);
      return fail("spawn_failed", "Permission denied (os error 13)");
    });
    auto spawn = run.run({{"oem12.inf"}});
    EXPECT_EQ(skips(*spawn), (std::vector<std::pair<std::string, std::string>>{
                                 {"oem12.inf", "spawn pnputil failed: Permission denied (os error 13)"}}));
    // Without a listing no target can be checked, so the whole cleanup fails and nothing is
    // deleted.
    run.rig.script([](const Args&) { return exited(1, "", " access denied\n"); });
    auto listing = run.run({{}, true});
    ASSERT_FALSE(listing.has_value());
    EXPECT_EQ(listing.error().code, "pnputil_enum_failed");
    EXPECT_EQ(listing.error().message, "pnputil /enum-drivers exit Some(1); stderr=access denied");
    EXPECT_EQ(run.deletions().size(), 1u);  // only the spawn attempt above
  }
}

TEST(Cleanup, PurgeRemovesTheStateFolderEvenWithoutTargets) {
  driver_helper::testing::TempDir dir;
  set_environment_variable("LOCALAPPDATA", path_text(dir.path()));
  const auto state = dir / "Tovix" / "driver-helper";
  std::filesystem::create_directories(state / "scratch" / "x");
  driver_helper::testing::write_file(state / "a.json", "{}");
  CleanupRun run;
  auto dry = run.run({{}, false, true, true});
  EXPECT_FALSE(dry->purged_state);
  EXPECT_TRUE(std::filesystem::exists(state / "a.json"));
  auto purged = run.run({{}, false, true, false});
  // The variable belongs to the whole process, so it is cleared before later tests could see a
  // path into this test's temporary folder.
  unset_environment_variable("LOCALAPPDATA");
  EXPECT_TRUE(purged->purged_state);
  EXPECT_FALSE(std::filesystem::exists(state));
  EXPECT_TRUE(run.deletions().empty());
}

}  // namespace
}  // namespace tovix::driver_helper::commands
