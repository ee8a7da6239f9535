// The credential file of a machine without a keyring: entries survive a new store object (a restart), nothing of
// them is in the file in the clear, only the user can read it, and a file that does not open is never written over.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tovix/platform/data_protection.hpp"

namespace tovix::platform {
namespace {

namespace fs = std::filesystem;

class SealedFileStore : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("tovix-sealed-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path file = dir / "credentials" / "cloud-session.sealed";

  void TearDown() override { fs::remove_all(dir); }

  std::unique_ptr<CredentialStore> open() {
    // No keyring: the sealing key lives in the key file beside the folder of the credentials.
    std::shared_ptr<DataProtection> protection = make_user_data_protection(
        nullptr, UserKeyPlace{"com.wexlo.tovix", "data-protection-key", dir / "key"});
    return make_sealed_file_credential_store(file, std::move(protection));
  }
  std::string on_disk() const {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(SealedFileStore, KeepsEntriesOverARestartSealedAndForTheUserOnly) {
  {
    auto store = open();
    EXPECT_EQ(store->read("com.wexlo.tovix", "user").value(), std::nullopt);
    EXPECT_FALSE(fs::exists(file)) << "a read makes no file";
    ASSERT_TRUE(store->write("com.wexlo.tovix", "user", R"({"token":"tok-secret-1"})"));
    ASSERT_TRUE(store->write("com.wexlo.tovix", "install_id", "id-1"));
    ASSERT_TRUE(store->write("com.wexlo.tovix.other", "user", "elsewhere"));
  }
  auto store = open();
  EXPECT_EQ(store->read("com.wexlo.tovix", "user").value(), R"({"token":"tok-secret-1"})");
  EXPECT_EQ(store->read("com.wexlo.tovix", "install_id").value(), "id-1");
  EXPECT_EQ(store->read("com.wexlo.tovix.other", "user").value(), "elsewhere");
  const std::string sealed = on_disk();
  for (const char* clear : {"tok-secret-1", "install_id", "id-1", "com.wexlo.tovix"})
    EXPECT_EQ(sealed.find(clear), std::string::npos) << clear;
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  ASSERT_TRUE(store->remove("com.wexlo.tovix", "user"));
  EXPECT_EQ(store->read("com.wexlo.tovix", "user").value(), std::nullopt);
  EXPECT_EQ(store->remove("com.wexlo.tovix", "user").error().code, "credential_not_found");
  EXPECT_EQ(open()->read("com.wexlo.tovix", "install_id").value(), "id-1");
}

TEST_F(SealedFileStore, AFileThatDoesNotOpenIsAnErrorAndIsNotWrittenOver) {
  ASSERT_TRUE(open()->write("com.wexlo.tovix", "install_id", "id-1"));
  fs::remove(dir / "key");  // the key is gone: the file no longer opens
  const std::string before = on_disk();
  auto store = open();
  auto read = store->read("com.wexlo.tovix", "install_id");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, "credential_file_unreadable");
  EXPECT_FALSE(store->write("com.wexlo.tovix", "install_id", "id-2"));
  EXPECT_EQ(on_disk(), before);
}

// A link in the file's place, even one to nothing, is not "no file": the credentials may be where it pointed.
TEST_F(SealedFileStore, ALinkToNothingInTheFilesPlaceIsAnErrorAndIsNotWrittenOver) {
  fs::create_directories(file.parent_path());
  fs::create_symlink(dir / "moved-away.sealed", file);
  auto store = open();
  auto read = store->read("com.wexlo.tovix", "install_id");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, "credential_file_unreadable");
  EXPECT_FALSE(store->write("com.wexlo.tovix", "install_id", "id-2"));
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(fs::read_symlink(file), dir / "moved-away.sealed");
}

TEST_F(SealedFileStore, RemovingFromNoFileMakesNone) {
  EXPECT_EQ(open()->remove("com.wexlo.tovix", "user").error().code, "credential_not_found");
  EXPECT_FALSE(fs::exists(file.parent_path()));
}

}  // namespace
}  // namespace tovix::platform
