// The trust file: its exact layout, the secret sealed with the user's real data protection (never in clear in the
// file), and the lenient reading rules.

#include "companion/trust_store.hpp"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "companion/testing/link.hpp"
#include "tovix/base/path_text.hpp"
#include "tovix/base/testing/eventually.hpp"
#include "tovix/platform/fake/fake_data_protection.hpp"
#include "tovix/platform/fake/fake_credential_store.hpp"

namespace tovix_lib::cursor_link {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using tovix_lib::testing::TempDir;

// The fields follow the declaration order of TrustedDevice: key, secret, name, app version, last
// connection. The secret has the real form of 32 lower-case hex digits, so the searches for it in
// the file's text mean something.
const TrustedDevice kPixel{"pixel-8-4a1f", "3f90e65fb5e5510f7342ff5857a77ea3", "Pixel 8", "0.1.0",
                           "2026-12-14T13:40:05.500000000Z"};

// The user's real protection with no keyring answering, so its key lands in a 0600 file of the folder.
TrustStorePlace real_place(const fs::path& dir) {
  // Each call makes a new TrustStoreMemory through the default initialiser of TrustStorePlace. A
  // place from a second call therefore starts without a stamp and has to read and unseal the file,
  // which is how the tests stand in for another process.
  auto keyring = std::make_shared<tovix::platform::FakeCredentialStore>();
  keyring->set_mode(tovix::platform::FakeCredentialStore::Mode::unreachable);
  return {dir,
          tovix::platform::make_user_data_protection(keyring, {"com.wexlo.tovix", "k", dir / "data-protection.key"})};
}

// Writes in place, past the store's lock and rename, as a foreign program might. Binary mode keeps
// bytes such as "\xff\xfe" as given, and the temporary stream is closed at the end of the
// statement, so a load that follows sees the whole text.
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
  // The sealed value is spliced in from the file itself, because only the protection decides its
  // bytes; all the rest of the layout, member order and indentation included, is fixed.
  EXPECT_EQ(text, "{\n  \"version\": 1,\n  \"device\": {\n    \"deviceKey\": \"pixel-8-4a1f\",\n    \"secret\": \"" +
                      sealed +
                      "\",\n    \"name\": \"Pixel 8\",\n    \"appVersion\": \"0.1.0\",\n    \"lastConnectedAt\": "
                      "\"2026-12-14T13:40:05.500000000Z\"\n  }\n}");
  // Answered from memory: the save kept the device under the new stamp and marked it settled. Only
  // the load through a fresh place below proves that the file can be unsealed.
  EXPECT_EQ(load_trust_store(place), kPixel);
  // A second process of the same user finds the same key.
  EXPECT_EQ(load_trust_store(real_place(dir.path() / "roaming")), kPixel);
  ASSERT_TRUE(save_trust_store(place, std::nullopt));
  EXPECT_EQ(read_file(dir.path() / "roaming" / kTrustFileName), "{\n  \"version\": 1,\n  \"device\": null\n}");
  EXPECT_EQ(load_trust_store(place), std::nullopt);
}

// A user whose name is Chinese: the store, its stamp and its key file live in that user's folder as in any other.
TEST(TrustStore, RoundTripsInTheFolderOfAUserWhoseNameIsChinese) {
  TempDir dir;
  const fs::path folder = dir.path() / tovix::path_from_text("张伟") / "AppData" / "Roaming" / "com.wexlo.tovix";
  const auto place = real_place(folder);
  ASSERT_TRUE(save_trust_store(place, kPixel));
  EXPECT_TRUE(fs::is_regular_file(folder / kTrustFileName));
  EXPECT_EQ(load_trust_store(place), kPixel);
  EXPECT_EQ(load_trust_store(real_place(folder)), kPixel);  // read afresh, the stamp and the key from the files
}

// 32 hex digits are also well-formed Base64 (32 / 4 * 3 = 24 bytes), so the old secret does reach
// unprotect. It is taken as it stands because unprotect refuses those bytes with an error other
// than kDataProtectionUnavailable.
TEST(TrustStore, ASecretFromBeforeSealingIsTakenAsItStandsAndSealedOnTheNextWrite) {
  TempDir dir;
  const auto place = real_place(dir.path());
  write(
      dir.path() / kTrustFileName,
      R"({"version":1,"device":{"deviceKey":"k","secret":"3f2c9a4e1b7d4c2e9a610d5e8b7f6a21","name":"P","lastConnectedAt":"t"}})");
  auto device = load_trust_store(place);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->secret, "3f90e65fb5e5510f7342ff5857a77ea3");
  ASSERT_TRUE(save_trust_store(place, device));
  EXPECT_EQ(read_file(dir.path() / kTrustFileName).find(device->secret), std::string::npos);
  // The save seals a copy, so the device remembered for this load still holds the clear secret.
  EXPECT_EQ(load_trust_store(place)->secret, device->secret);
}

TEST(TrustStore, ReadingIsLenientAndNeverFails) {
  TempDir dir;
  const auto place = real_place(dir.path());
  const std::string device = R"({"deviceKey":"k","secret":"s","name":"P","appVersion":"1","lastConnectedAt":"t"})";
  // One file text and what loading it must give; no text means that the file does not exist.
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::optional<TrustedDevice> expected;
  };
  // The secret "s" cannot be a sealed value, so unseal hands it back unchanged and the cases test
  // the JSON rules alone.
  const TrustedDevice read{"k", "s", "P", "1", "t"};
  // The array form gives the members by position, version first. 18446744073709551615 is 2^64 - 1
  // and still an unsigned integer, so read_version accepts it; 99999999999999999999 fits no 64-bit
  // integer and fails the whole read, device included.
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
      {"unknown members skipped",
       R"({"version":1,"x":[],"device":{"deviceKey":"k","secret":"s","name":"P","appVersion":"1","lastConnectedAt":"t","y":2}})",
       read},
      {"appVersion missing", R"({"device":{"deviceKey":"k","secret":"s","name":"P","lastConnectedAt":"t"}})",
       TrustedDevice{"k", "s", "P", "", "t"}},
      {"lastConnectedAt missing", R"({"device":{"deviceKey":"k","secret":"s","name":"P","appVersion":"1"}})",
       std::nullopt},
      {"duplicate member", R"({"version":1,"version":1,"device":)" + device + "}", std::nullopt},
      {"not JSON", "{", std::nullopt},
      {"not UTF-8", "\xff\xfe", std::nullopt},
  };
  // All cases share one place and so one memory. Files written a moment apart may carry equal
  // stamps, but a file changed less than 100 ms before its reading is not settled, so the next
  // case is read from disk and not answered with the last one's device.
  for (const Case& c : cases) {
    fs::remove(dir.path() / kTrustFileName);
    if (c.file) write(dir.path() / kTrustFileName, *c.file);
    EXPECT_EQ(load_trust_store(place), c.expected) << c.name;
  }
  // Without a folder the load returns before it touches the memory or the protection.
  EXPECT_EQ(load_trust_store(TrustStorePlace{std::nullopt, place.protection}), std::nullopt);
}

TEST(TrustStore, FailuresNameTheirStepAndASealingFailureWritesNothing) {
  TempDir dir;
  auto protection = std::make_shared<tovix::platform::FakeDataProtection>();
  protection->fail_protect(true);
  const fs::path file = dir.path() / kTrustFileName;
  // Sealing comes before the folder lock and the replacement, so a failure here leaves the folder
  // without a trust file, and would leave an older one as it was.
  auto sealed = save_trust_store({dir.path(), protection}, kPixel);
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().code, "cursor_link_trust_encode");
  EXPECT_FALSE(fs::exists(file));

  // This error has no message, so error_text gives the bare code without a colon.
  EXPECT_EQ(error_text(save_trust_store({std::nullopt, protection}, std::nullopt).error()),
            "cursor_link_no_app_data_dir");
  // A regular file as a parent makes create_directories fail whatever rights the user running the
  // test has.
  write(dir.path() / "plain-file", "x");
  auto no_dir = save_trust_store({dir.path() / "plain-file" / "sub", protection}, std::nullopt);
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().code, "cursor_link_trust_dir");
  EXPECT_TRUE(error_text(no_dir.error()).starts_with("cursor_link_trust_dir: ")) << error_text(no_dir.error());
  fs::create_directories(file);  // a folder where the file should be
  // Saving no device skips the sealing, so the protection, still set to fail, cannot hide the
  // write error.
  auto no_write = save_trust_store({dir.path(), protection}, std::nullopt);
  ASSERT_FALSE(no_write);
  EXPECT_EQ(no_write.error().code, "cursor_link_trust_write");
}

// The fake's failure is not the "unavailable" one, so unseal returns the stored Base64 text
// instead of no device. The phone stays listed, but the secret it presents no longer equals the
// one loaded.
TEST(TrustStore, ASecretThatNoLongerUnsealsIsKeptAsStoredSoThePhoneIsRefused) {
  TempDir dir;
  auto protection = std::make_shared<tovix::platform::FakeDataProtection>();
  ASSERT_TRUE(save_trust_store({dir.path(), protection}, kPixel));
  protection->fail_unprotect(true);
  const auto device = load_trust_store({dir.path(), protection});  // a fresh place: another run of the program
  ASSERT_TRUE(device);
  EXPECT_NE(device->secret, kPixel.secret);
  EXPECT_EQ(device->secret,
            nlohmann::json::parse(read_file(dir.path() / kTrustFileName))["device"]["secret"].get<std::string>());
}

// Counts the unsealings, to see how often the file is really read.
class CountingProtection final : public tovix::platform::DataProtection {
 public:
  tovix::Result<tovix::Bytes> protect(std::span<const std::uint8_t> plain) override { return inner.protect(plain); }
  tovix::Result<tovix::Bytes> unprotect(std::span<const std::uint8_t> sealed) override {
    // Counted before the call, so an unsealing that fails counts as well.
    ++unsealed;
    return inner.unprotect(sealed);
  }
  tovix::platform::FakeDataProtection inner;
  std::atomic<int> unsealed{0};
};

// A handshake's save beside an unpair's save, with readers (the receive thread, the LAN upload's secret check) at
// the same time: every read sees one whole file, and no write fails.
TEST(TrustStore, ConcurrentSavesNeverTearTheFileNorFail) {
  // In memory where it can be: the race is the same there, and thousands of fsyncs on a shared disk take a minute.
  TempDir scratch;
  // Removes the folder at the end of the test, also when an assertion returns early. The process
  // id in the name keeps test runs at the same time apart.
  struct RaceDir {
    fs::path root;
    ~RaceDir() { fs::remove_all(root); }
    fs::path path() const { return root; }
  } dir{(fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : scratch.path()) /
        ("tovix-trust-race-" + std::to_string(::getpid()))};
  fs::create_directories(dir.path());
  const auto place = real_place(dir.path());
  // The file must exist before the reader starts, or a first read of nothing would count as
  // invalid JSON.
  ASSERT_TRUE(save_trust_store(place, kPixel));
  constexpr int kRounds = 3000;
  std::atomic<int> failed{0}, invalid{0}, reads{0};
  std::atomic<bool> done{false};
  // Reads the raw text past the store, so a torn file shows as a parse failure that
  // load_trust_store would only turn into no device. The load beside it uses a new place each time
  // and so goes to the disk.
  std::thread reader([&] {
    while (!done) {
      const std::string text = read_file(dir.path() / kTrustFileName);
      ++reads;
      if (!nlohmann::json::accept(text)) ++invalid;
      (void)load_trust_store(real_place(dir.path()));
    }
  });
  // Both writers share one place, so they contend for its memory as well as for the folder lock.
  // Failures are counted here and checked after the joins.
  std::thread handshake([&] {
    for (int i = 0; i < kRounds; ++i)
      if (!save_trust_store(place, kPixel)) ++failed;
  });
  std::thread unpair([&] {
    for (int i = 0; i < kRounds; ++i)
      if (!save_trust_store(place, std::nullopt)) ++failed;
  });
  // The writers are joined before `done` is set, so the reader keeps going until the last save has
  // ended.
  handshake.join();
  unpair.join();
  done = true;
  reader.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(invalid, 0) << "of " << reads << " reads";
  std::printf("%d handshake saves beside %d unpair saves: %d failed, %d invalid of %d reads\n", kRounds, kRounds,
              failed.load(), invalid.load(), reads.load());
  // After 6001 saves no temporary file may be left: each was renamed over the trust file.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

TEST(TrustStore, AFloodOfReadsUnsealsOnceAndAChangedFileIsReadAgain) {
  TempDir dir;
  auto protection = std::make_shared<CountingProtection>();
  const TrustStorePlace place{dir.path(), protection};
  ASSERT_TRUE(save_trust_store(place, kPixel));
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(load_trust_store(place), kPixel);
  EXPECT_EQ(protection->unsealed, 0) << "what was written is known without reading it back";

  // Another program writes the file: the next read sees the change, once.
  TrustedDevice renamed = kPixel;
  renamed.name = "Pixel 9";
  // This place has its own memory, so the first place learns of the write only through the changed
  // stamp.
  ASSERT_TRUE(save_trust_store({dir.path(), protection}, renamed));
  EXPECT_EQ(load_trust_store(place), renamed);
  const int after_change = protection->unsealed;
  EXPECT_GE(after_change, 1);
  // Within 100 ms of the change every load unseals again. If the file changed at 0 ms, a load at
  // 40 ms leaves it unsettled and one at 120 ms reads it a last time and settles it. The load
  // ahead of the count takes that last reading, so the thousand after it must add none.
  EXPECT_TRUE(tovix::eventually([&] {
    (void)load_trust_store(place);
    const int before = protection->unsealed;
    for (int i = 0; i < 1000; ++i) (void)load_trust_store(place);
    return protection->unsealed == before;
  })) << "once the change lies in the past, reads are answered from memory";
}

TEST(TrustStore, AnUnreadableFileReadsAsNoTrustedPhone) {
  TempDir dir;
  const auto place = real_place(dir.path());
  fs::create_directories(dir.path() / kTrustFileName / "inner");  // a folder where the file should be
  // Repeated loads keep failing, while the flag checked below limits the log to one warning.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(load_trust_store(place), std::nullopt);
  EXPECT_TRUE(place.memory->unreadable_logged);
  // The folder has to go first, since a save cannot replace a folder with the file.
  fs::remove_all(dir.path() / kTrustFileName);
  ASSERT_TRUE(save_trust_store(place, kPixel));  // pairing again mends it
  EXPECT_EQ(load_trust_store(place), kPixel);
  EXPECT_FALSE(place.memory->unreadable_logged);
}

}  // namespace
}  // namespace tovix_lib::cursor_link
