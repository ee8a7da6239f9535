// The stores' write rule against other processes: a second writer process, writers killed mid-write, and a full
// disk. Forked writers and a tmpfs mount: these cases are built where fork and mount are.

#include "tovix/base/store_file.hpp"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "tovix/base/testing/store_versions.hpp"

namespace tovix::store {
namespace {

using ::tovix::testing::TempDir;

TEST(StoreFile, TwoProcessesShareTheLockAndTheLastWriteWinsWhole) {
  TempDir dir(race_root());
  const fs::path file = dir.path() / "store.json";
  ASSERT_TRUE(write_locked(file, version('a', 70000)));
  constexpr int kRounds = 400;
  // Forked by hand, not spawned: the second writer is this test's own code in another process.
  auto child = [&](char mark, std::size_t size) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      int failures = 0, torn = 0;
      for (int i = 0; i < kRounds; ++i) {
        if (!write_locked(file, version(mark, size))) ++failures;
        auto text = read_whole_file(file);
        if (!text || !is_whole(*text)) ++torn;
      }
      ::_exit(failures != 0 ? 1 : torn != 0 ? 2 : 0);
    }
    return pid;
  };
  const pid_t one = child('b', 300), two = child('c', 5000);
  for (const pid_t pid : {one, two}) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "1: a failed write, 2: a torn read; got " << status;
  }
  auto text = read_whole_file(file);
  ASSERT_TRUE(text);
  EXPECT_TRUE(is_whole(*text));
}

TEST(StoreFile, AWriterKilledMidWriteLeavesTheOldFileAndNoLastingOrphan) {
  TempDir dir;
  const fs::path file = dir.path() / "store.json";
  ASSERT_TRUE(write_locked(file, version('b', 300)));
  std::mt19937 random(41);
  constexpr int kKills = 50;
  int invalid = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    const pid_t pid = ::fork();  // by hand: the writer killed is this test's own code
    if (pid == 0) {
      for (int i = 0;; ++i) (void)write_locked(file, version(i % 2 ? 'a' : 'c', i % 2 ? 70000 : 5000));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 3000));  // a random moment to kill at
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    auto text = read_whole_file(file);
    if (!text || !is_whole(*text)) ++invalid;
  }
  EXPECT_EQ(invalid, 0) << "of " << kKills << " kills";
  std::printf("%d kills mid-write: %d invalid files, %zu orphans before the next write\n", kKills, invalid,
              temporaries_in(dir.path()));
  // Whatever orphans the kills left, the next write removes them.
  ASSERT_TRUE(write_locked(file, version('b', 300)));
  EXPECT_EQ(temporaries_in(dir.path()), 0u);
}

TEST(StoreFile, AFullDiskKeepsTheOldContentAndSaysSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a 1 MiB tmpfs needs root";
  TempDir dir;
  if (::mount("tovix-store-test", dir.path().c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  const fs::path file = dir.path() / "store.json";
  ASSERT_TRUE(write_locked(file, version('c', 5000)));
  auto full = write_locked(file, std::string(2 << 20, 'x'));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "No space left on device");
  EXPECT_EQ(read_whole_file(file).value(), version('c', 5000));
  EXPECT_EQ(temporaries_in(dir.path()), 0u);
  ::umount(dir.path().c_str());
}

}  // namespace
}  // namespace tovix::store
