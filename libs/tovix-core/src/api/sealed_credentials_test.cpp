// The cloud client on a machine without a keyring, whose credentials live in the sealed file: a file that is there
// but cannot be read (changed, cut short, not the user's to read, a FIFO in its place) is an error every session
// operation answers and the log names, never a new installation; once the file reads again, its identity is back.

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "tovix/base/log.hpp"
#include "tovix/core/api/client.hpp"
#include "tovix/platform/data_protection.hpp"
#include "tovix/platform/fake/fake_credential_store.hpp"
#include "fake_cloud.hpp"

namespace tovix::api {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSealedService = "com.wexlo.tovix";

std::string sealed_bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_sealed_bytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A folder of the test's own under TMPDIR, removed with everything in it.
struct SealedTestFolder {
  fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "tovix-sealed-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()));
  }();
  ~SealedTestFolder() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  const fs::path& path() const { return root; }
};

class SealedCredentials : public ::testing::Test {
 protected:
  SealedTestFolder dir;
  fs::path file = dir.path() / "credentials" / "cloud-session.sealed";
  // No keyring answers: neither the session store nor the sealing key's place finds one.
  std::shared_ptr<platform::FakeCredentialStore> keyring = [] {
    auto store = std::make_shared<platform::FakeCredentialStore>();
    store->set_mode(platform::FakeCredentialStore::Mode::unreachable);
    return store;
  }();

  // One start of the program: the client built on the keyring with the sealed file behind it.
  std::shared_ptr<ApiClient> start(const std::string& base_url = "http://127.0.0.1:9/api/v1") {
    auto protection = platform::make_user_data_protection(
        keyring, platform::UserKeyPlace{kSealedService, "data-protection-key", dir.path() / "data-protection.key"});
    auto sealed = std::shared_ptr<platform::CredentialStore>(
        platform::make_sealed_file_credential_store(file, std::move(protection)));
    // Nothing listens there: every request that does go out fails as "network_error".
    return ApiClient::build(base_url, {"windows", "", "0.10.2104", "dev", "Tovix Desktop"},
                            std::make_unique<KeyringSessionStore>(kSealedService, keyring, sealed),
                            HttpSettings{.user_agent = "Tovix-test", .request_timeout = 5s})
        .value();
  }

  // start() on a thread of its own, so that a start that hangs fails the test instead of holding it.
  std::shared_ptr<ApiClient> start_within(std::chrono::seconds limit) {
    auto done = std::make_shared<std::promise<std::shared_ptr<ApiClient>>>();
    auto started = done->get_future();
    std::thread([this, done] { done->set_value(start()); }).detach();
    if (started.wait_for(limit) != std::future_status::ready) {
      std::fprintf(stderr, "start-up hangs on the credentials file %s\n", file.c_str());
      std::fflush(nullptr);
      std::_Exit(1);  // the hung thread uses this fixture
    }
    return started.get();
  }
};

struct SealedFileDamage {
  const char* name;
  std::function<void(const fs::path&, const std::string& good)> apply;
};

TEST_F(SealedCredentials, AFileThatCannotBeReadIsAnErrorOfEverySessionOperationNeverANewInstallation) {
  const std::string install_id = start()->state().install_id;
  ASSERT_EQ(install_id.size(), 36u);
  const std::string good = sealed_bytes_of(file);
  ASSERT_FALSE(good.empty());

  const SealedFileDamage damages[] = {
      {"one byte flipped",
       [](const fs::path& f, const std::string& g) {
         std::string bad = g;
         bad[bad.size() / 2] = static_cast<char>(bad[bad.size() / 2] ^ 0x01);
         write_sealed_bytes(f, bad);
       }},
      {"cut short", [](const fs::path& f, const std::string& g) { write_sealed_bytes(f, g.substr(0, g.size() - 5)); }},
      {"not the user's to read", [](const fs::path& f, const std::string&) { fs::permissions(f, fs::perms::none); }},
      {"a FIFO in its place",
       [](const fs::path& f, const std::string&) {
         fs::remove(f);
         ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
       }},
  };
  for (const SealedFileDamage& damage : damages) {
    SCOPED_TRACE(damage.name);
    damage.apply(file, good);
    if (std::string(damage.name) == "not the user's to read" && ::access(file.c_str(), R_OK) == 0) {
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
      continue;  // run as root, who reads every file
    }
    // What must still be there afterwards: the damaged bytes, or the good ones behind a file that cannot be read.
    const std::string left = ::access(file.c_str(), R_OK) == 0 && fs::is_regular_file(file) ? sealed_bytes_of(file)
                                                                                            : good;
    auto guard = tovix::log::install({});
    ::testing::internal::CaptureStdout();
    auto client = start_within(10s);
    EXPECT_EQ(client->state().install_id, "") << "no installation id is drawn anew";
    for (const auto& [what, answer] : std::initializer_list<std::pair<const char*, ApiResult<SessionInfo>>>{
             {"ensure", client->ensure_session("en-US")},
             {"create", client->create_anonymous_session("en-US")},
             {"me", client->me("en-US")},
             {"login", client->login_username("alice", "wonderland", "en-US")}}) {
      if (answer) {
        ADD_FAILURE() << what << " answered a session";
        continue;
      }
      EXPECT_EQ(answer.error().code, "credential_file_unreadable") << what;
      EXPECT_NE(answer.error().message.value_or("").find(file.string()), std::string::npos) << what;
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (HasFailure()) std::fputs(out.c_str(), stdout);  // the failures above were told while it was captured
    EXPECT_NE(out.find("stored credentials cannot be read: the credentials file " + file.string()), std::string::npos)
        << out;
    EXPECT_EQ(out.find("the keyring answered"), std::string::npos) << out;

    // Nothing wrote over it; once it reads again, the installation is the one it was.
    if (fs::is_fifo(file)) {
      fs::remove(file);
    } else {
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(sealed_bytes_of(file), left);
    }
    write_sealed_bytes(file, good);
    EXPECT_EQ(client->state().install_id, install_id);
    EXPECT_EQ(start()->state().install_id, install_id);
  }
}

// A sealed file that cannot be written is never taken for kept: on a first start the installation id is not used
// until it is stored (nor drawn anew at each start), and a sign-in made while the data folder is full is held for
// the run, told (unkept()), and stored once there is room; the next start keeps the id throughout.
TEST_F(SealedCredentials, AFileThatCannotBeWrittenIsToldAndNeverCostsTheInstallationId) {
  // A small file system of the test's own, in a mount namespace of this thread's: read-only first, full later.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "a private mount namespace needs root";
  const fs::path small = dir.path() / "small";
  fs::create_directories(small);
  ASSERT_EQ(::mount("tovix-test", small.c_str(), "tmpfs", 0, "size=64k"), 0);
  const struct Unmount {
    const fs::path& at;
    ~Unmount() { (void)::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  file = small / "credentials" / "cloud-session.sealed";
  ASSERT_EQ(::mount(nullptr, small.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  for (int run = 0; run < 2; ++run) {
    auto client = start_within(10s);
    EXPECT_EQ(client->state().install_id, "") << "no id goes out that the next start cannot read";
    const auto answer = client->ensure_session("en-US");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "credential_file_unwritable");
  }
  ASSERT_EQ(::mount(nullptr, small.c_str(), nullptr, MS_REMOUNT, "size=64k"), 0);

  tovix::testing::FakeCloud cloud;
  auto first = start(cloud.base_url());
  const std::string install_id = first->state().install_id;
  ASSERT_EQ(install_id.size(), 36u);
  ASSERT_TRUE(first->ensure_session("en-US"));
  {
    std::ofstream filler(small / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), std::streamsize(block.size()))) filler.flush();
  }
  const auto signed_in = first->login_username("alice", "wonderland", "en-US");
  ASSERT_TRUE(signed_in) << signed_in.error().code;
  EXPECT_EQ(first->pick_credentials().kind, Credentials::Kind::user);
  ASSERT_TRUE(first->unkept()) << "a sign-in the file did not take is told";
  EXPECT_EQ(first->unkept()->code, "credential_file_unwritable");
  EXPECT_EQ(start(cloud.base_url())->state().install_id, install_id);

  // Room again: the next request stores the sign-in, and the next start is that user.
  fs::remove(small / "filler");
  ASSERT_TRUE(first->ensure_session("en-US"));
  EXPECT_FALSE(first->unkept());
  auto next = start(cloud.base_url());
  EXPECT_EQ(next->state().install_id, install_id);
  EXPECT_EQ(next->pick_credentials().kind, Credentials::Kind::user);
}

}  // namespace
}  // namespace tovix::api
