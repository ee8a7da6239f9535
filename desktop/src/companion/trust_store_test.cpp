// The trust file: its exact layout, the secret sealed with the user's real data protection (never in clear in the
// file), and the lenient reading rules.

#include "companion/trust_store.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "companion/test_link.hpp"
#include "tovix/platform/fake/fake_credential_store.hpp"

namespace tovix_lib::cursor_link {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using tovix_lib::testing::TempDir;

const TrustedDevice kPixel{"pixel-8-4a1f", "3f2c9a4e1b7d4c2e9a610d5e8b7f6a21", "Pixel 8", "0.1.0",
                           "2026-12-14T13:40:05.500000000Z"};

// The user's real protection with no keyring answering, so its key lands in a 0600 file of the folder.
TrustStorePlace real_place(const fs::path& dir) {
  auto keyring = std::make_shared<tovix::platform::FakeCredentialStore>();
  keyring->set_mode(tovix::platform::FakeCredentialStore::Mode::unreachable);
  return {dir, tovix::platform::make_user_data_protection(keyring, {"com.wexlo.tovix", "k", dir / "data-protection.key"})};
}

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(TrustStore, RoundTripsWithTheSecretNeverInClear) {
  TempDir dir;
  const auto place = real_place(dir.path() / "roaming");
  ASSERT_TRUE(save_trust_store(place, kPixel));
  const std::string text = read_file(dir.path() / "roaming" / kTrustFileName);
  EXPECT_EQ(text.find(kPixel.secret), std::string::npos) << text;
  const auto sealed = nlohmann::json::parse(text)["device"]["secret"].get<std::string>();
  ASSERT_TRUE(tovix::base64_decode(sealed));
  EXPECT_EQ(text, "{\n  \"version\": 1,\n  \"device\": {\n    \"deviceKey\": \"pixel-8-4a1f\",\n    \"secret\": \"" +
                      sealed +
                      "\",\n    \"name\": \"Pixel 8\",\n    \"appVersion\": \"0.1.0\",\n    \"lastConnectedAt\": "
                      "\"2026-12-14T13:40:05.500000000Z\"\n  }\n}");
  EXPECT_EQ(load_trust_store(place), kPixel);
  // A second process of the same user finds the same key.
  EXPECT_EQ(load_trust_store(real_place(dir.path() / "roaming")), kPixel);
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / "roaming" / kTrustFileName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u);

  ASSERT_TRUE(save_trust_store(place, std::nullopt));
  EXPECT_EQ(read_file(dir.path() / "roaming" / kTrustFileName), "{\n  \"version\": 1,\n  \"device\": null\n}");
  EXPECT_EQ(load_trust_store(place), std::nullopt);
}

TEST(TrustStore, ASecretFromBeforeSealingIsTakenAsItStandsAndSealedOnTheNextWrite) {
  TempDir dir;
  const auto place = real_place(dir.path());
  write(dir.path() / kTrustFileName,
        R"({"version":1,"device":{"deviceKey":"k","secret":"3f2c9a4e1b7d4c2e9a610d5e8b7f6a21","name":"P","lastConnectedAt":"t"}})");
  auto device = load_trust_store(place);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->secret, "3f2c9a4e1b7d4c2e9a610d5e8b7f6a21");
  ASSERT_TRUE(save_trust_store(place, device));
  EXPECT_EQ(read_file(dir.path() / kTrustFileName).find(device->secret), std::string::npos);
  EXPECT_EQ(load_trust_store(place)->secret, device->secret);
}

TEST(TrustStore, ReadingIsLenientAndNeverFails) {
  TempDir dir;
  const auto place = real_place(dir.path());
  const std::string device = R"({"deviceKey":"k","secret":"s","name":"P","appVersion":"1","lastConnectedAt":"t"})";
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::optional<TrustedDevice> expected;
  };
  const TrustedDevice read{"k", "s", "P", "1", "t"};
  const std::vector<Case> cases = {
      {"no file", std::nullopt, std::nullopt},
      {"object", R"({"version":1,"device":)" + device + "}", read},
      {"array", "[1," + device + "]", read},
      {"version missing", R"({"device":)" + device + "}", read},
      {"version beyond 64 bits", R"({"version":99999999999999999999,"device":)" + device + "}", std::nullopt},
      {"large integer version", R"({"version":18446744073709551615,"device":)" + device + "}", read},
      {"text version", R"({"version":"1","device":)" + device + "}", std::nullopt},
      {"device missing", R"({"version":1})", std::nullopt},
      {"null device", R"({"version":1,"device":null})", std::nullopt},
      {"unknown members skipped", R"({"version":1,"x":[],"device":{"deviceKey":"k","secret":"s","name":"P","appVersion":"1","lastConnectedAt":"t","y":2}})", read},
      {"appVersion missing", R"({"device":{"deviceKey":"k","secret":"s","name":"P","lastConnectedAt":"t"}})",
       TrustedDevice{"k", "s", "P", "", "t"}},
      {"lastConnectedAt missing", R"({"device":{"deviceKey":"k","secret":"s","name":"P","appVersion":"1"}})", std::nullopt},
      {"duplicate member", R"({"version":1,"version":1,"device":)" + device + "}", std::nullopt},
      {"not JSON", "{", std::nullopt},
      {"not UTF-8", "\xff\xfe", std::nullopt},
  };
  for (const Case& c : cases) {
    fs::remove(dir.path() / kTrustFileName);
    if (c.file) write(dir.path() / kTrustFileName, *c.file);
    EXPECT_EQ(load_trust_store(place), c.expected) << c.name;
  }
  EXPECT_EQ(load_trust_store(TrustStorePlace{std::nullopt, place.protection}), std::nullopt);
}

TEST(TrustStore, FailuresNameTheirStepAndASealingFailureWritesNothing) {
  TempDir dir;
  auto protection = std::make_shared<tovix::platform::FakeDataProtection>();
  protection->fail_protect(true);
  const fs::path file = dir.path() / kTrustFileName;
  auto sealed = save_trust_store({dir.path(), protection}, kPixel);
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().code, "cursor_link_trust_encode");
  EXPECT_FALSE(fs::exists(file));

  EXPECT_EQ(error_text(save_trust_store({std::nullopt, protection}, std::nullopt).error()), "cursor_link_no_app_data_dir");
  write(dir.path() / "plain-file", "x");
  auto no_dir = save_trust_store({dir.path() / "plain-file" / "sub", protection}, std::nullopt);
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().code, "cursor_link_trust_dir");
  EXPECT_TRUE(error_text(no_dir.error()).starts_with("cursor_link_trust_dir: ")) << error_text(no_dir.error());
  fs::create_directories(file);  // a folder where the file should be
  auto no_write = save_trust_store({dir.path(), protection}, std::nullopt);
  ASSERT_FALSE(no_write);
  EXPECT_EQ(no_write.error().code, "cursor_link_trust_write");
}

TEST(TrustStore, ASecretThatNoLongerUnsealsIsKeptAsStoredSoThePhoneIsRefused) {
  TempDir dir;
  auto protection = std::make_shared<tovix::platform::FakeDataProtection>();
  ASSERT_TRUE(save_trust_store({dir.path(), protection}, kPixel));
  protection->fail_unprotect(true);
  const auto device = load_trust_store({dir.path(), protection});
  ASSERT_TRUE(device);
  EXPECT_NE(device->secret, kPixel.secret);
  EXPECT_EQ(device->secret, nlohmann::json::parse(read_file(dir.path() / kTrustFileName))["device"]["secret"]);
}

}  // namespace
}  // namespace tovix_lib::cursor_link
