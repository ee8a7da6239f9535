// The helper elevated on behalf of another user, as pkexec starts it (root, with PKEXEC_UID naming who asked): it
// works only in that user's folders, and a process of the user that swaps the folders' components for links while
// the helper runs never gets anything written or removed elsewhere.

#include <csignal>
#include <ctime>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "helper_process.hpp"
#include "test_files.hpp"

namespace tovix::driver_helper::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr uid_t kUser = 4242;
constexpr uid_t kOtherUser = 4343;
// The components of the user's state folder below their home, each of which the user may swap.
const std::vector<std::string> kSwapped = {".local", ".local/share", ".local/share/Tovix",
                                           ".local/share/Tovix/driver-helper", "answers"};

void chown_tree(const fs::path& root, uid_t uid) {
  ASSERT_EQ(::lchown(root.c_str(), uid, uid), 0) << root;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
  }
}

// Every entry under `root` with its kind, owner and content: what must not change.
std::set<std::string> snapshot(const fs::path& root) {
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    std::string line = fs::relative(entry.path(), root).string() + " mode=" + std::to_string(st.st_mode) +
                       " uid=" + std::to_string(st.st_uid);
    if (S_ISREG(st.st_mode)) line += " content=" + read_file(entry.path());
    entries.insert(line);
  }
  return entries;
}

// What `after` has that `before` had not ("+") and the other way ("-"), named without their contents.
std::string changes(const std::set<std::string>& before, const std::set<std::string>& after) {
  const auto named = [](const std::string& e) { return e.substr(0, e.find(" content=")); };
  std::string out;
  for (const auto& e : after) {
    if (!before.contains(e)) out += "\n+ " + named(e);
  }
  for (const auto& e : before) {
    if (!after.contains(e)) out += "\n- " + named(e);
  }
  return out;
}

// A process of the user that keeps swapping each component for a link into the system's copy of the tree, and
// back, until it is killed.
class Swapper {
 public:
  Swapper(const fs::path& home, const fs::path& system) {
    std::vector<std::string> paths, aways, targets;
    for (const auto& part : kSwapped) {
      paths.push_back((home / part).string());
      aways.push_back((home / part).string() + ".away");
      targets.push_back((system / part).string());
    }
    // Forked by hand, not spawned: the swapper is a loop of system calls under another user, not a program.
    pid_ = ::fork();
    if (pid_ != 0) return;
    // Only system calls from here on: the child of a threaded process.
    if (::setresgid(kUser, kUser, kUser) != 0 || ::setresuid(kUser, kUser, kUser) != 0) ::_exit(3);
    for (std::size_t round = 0;; ++round) {
      const std::size_t i = round % paths.size();
      if (::rename(paths[i].c_str(), aways[i].c_str()) != 0) continue;
      ::symlink(targets[i].c_str(), paths[i].c_str());
      const timespec held{0, 200'000};
      ::nanosleep(&held, nullptr);
      ::unlink(paths[i].c_str());
      ::rename(aways[i].c_str(), paths[i].c_str());
    }
  }
  ~Swapper() { stop(); }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  // Puts back the components the swapper was holding away when it was stopped.
  static void repair(const fs::path& home) {
    for (auto it = kSwapped.rbegin(); it != kSwapped.rend(); ++it) {
      const fs::path path = home / *it, away = home / (*it + ".away");
      if (!fs::exists(fs::symlink_status(away))) continue;
      // What stands in its place now is a link, or a folder the helper made while the component was away.
      if (fs::is_symlink(fs::symlink_status(path)))
        fs::remove(path);
      else
        fs::remove_all(path);
      fs::rename(away, path);
    }
  }

 private:
  pid_t pid_ = -1;
};

class ElevatedFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "an elevated helper needs root";
    // The user's process must reach their home: the test program's private temporary folder lets anyone pass.
    for (fs::path up = dir.path(); up != up.root_path(); up = up.parent_path()) {
      const auto perms = fs::status(up).permissions();
      if ((perms & fs::perms::others_exec) != fs::perms::none) continue;
      opened.emplace_back(up, perms);
      fs::permissions(up, fs::perms::others_exec, fs::perm_options::add);
    }
    build_phone_tree(dir / "devices");
    fs::create_directories(dir / "store");
    for (const auto& part : kSwapped) fs::create_directories(home() / part);
    chown_tree(home(), kUser);
    // The system's copy of the same tree, where a followed link would lead: root's, with files of its own.
    for (const auto& part : kSwapped) {
      fs::create_directories(system() / part);
      write_file(system() / part / "keep.json", "root's own " + part);
    }
    env = {{"TOVIX_USB_SYSFS_ROOT", (dir / "devices").string()},
           {"TOVIX_DRIVER_STORE_TOOL", TOVIX_FAKE_DRIVER_STORE_TOOL},
           {"TOVIX_FAKE_DRIVER_STORE", (dir / "store").string()},
           {"TOVIX_DRIVER_HELPER_RECORD_DIR", (dir / "record").string()},
           {"LOCALAPPDATA", (dir / "root-local").string()},  // root's own folders, as pkexec gives them
           {"PKEXEC_UID", std::to_string(kUser)}};
  }

  void TearDown() override {
    for (const auto& [path, perms] : opened) fs::permissions(path, perms);
  }

  fs::path home() const { return dir / "home"; }
  fs::path system() const { return dir / "system"; }
  fs::path state_dir() const { return home() / ".local/share/Tovix/driver-helper"; }

  json run(std::vector<std::string> args) {
    const fs::path answer = home() / "answers" / ("r" + std::to_string(runs++) + ".json");
    args.insert(args.end(), {"--response-file", answer.string()});
    const auto outcome = run_helper(args, env);
    return outcome.out.empty() ? json() : json::parse(outcome.out);
  }
  // The store-changing runs of the desktop on the user's state folder.
  void bind_restore_purge() {
    run({"bind", "--instance-id", kTreeAdbInstance, "--state-dir", state_dir().string()});
    run({"restore", "--state-file", (state_dir() / "USB_VID_18D1_PID_4EE7_MI_01_1-1_1.1.json").string()});
    run({"bind", "--instance-id", kTreeAdbInstance, "--state-dir", state_dir().string(), "--dry-run"});
    run({"cleanup", "--all", "--purge-state", "--state-dir", state_dir().string()});
  }

  TempDir dir;
  std::vector<std::pair<fs::path, fs::perms>> opened;  // folders made passable for the test, with their own modes
  std::map<std::string, std::optional<std::string>> env;
  int runs = 0;
};

TEST_F(ElevatedFolders, TheUsersOwnFolderIsUsedAndWhatIsMadeThereIsTheirs) {
  const json bound = run({"bind", "--instance-id", kTreeAdbInstance, "--state-dir", state_dir().string()});
  ASSERT_TRUE(bound["ok"].get<bool>()) << bound.dump();
  const fs::path state = bound["data"]["state_file"].get<std::string>();
  struct stat st {};
  ASSERT_EQ(::stat(state.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUser) << "the recovery point belongs to the user whose folder holds it";
  ASSERT_EQ(::stat((home() / "answers" / "r0.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUser);
  EXPECT_EQ(run({"list-recovery-points", "--state-dir", state_dir().string()})["data"]["points"].size(), 1u);
  EXPECT_EQ(run({"restore", "--state-file", state.string()})["data"]["removed_oem_inf"], "oem1.inf");
  const json cleaned = run({"cleanup", "--all", "--purge-state", "--state-dir", state_dir().string()});
  EXPECT_EQ(cleaned["data"]["purged_state"], true) << cleaned.dump();
  EXPECT_FALSE(fs::exists(state_dir()));

  // A made state folder takes its parent's owner.
  EXPECT_TRUE(run({"list-recovery-points", "--state-dir", state_dir().string()})["ok"].get<bool>());
  ASSERT_EQ(::stat(state_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUser);
}

TEST_F(ElevatedFolders, AnotherUsersFolderIsRefused) {
  const fs::path other = dir / "other";
  fs::create_directories(other / "Tovix" / "driver-helper");
  write_file(other / "Tovix" / "driver-helper" / "theirs.json", "theirs");
  fs::create_directories(dir / "bare");
  chown_tree(other, kOtherUser);
  chown_tree(dir / "bare", kOtherUser);
  const auto before = snapshot(other);
  for (const auto& named : {other / "Tovix" / "driver-helper", dir / "bare" / "Tovix" / "driver-helper"}) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"cleanup", "--purge-state", "--state-dir", named.string()},
             {"bind", "--instance-id", kTreeAdbInstance, "--dry-run", "--state-dir", named.string()},
             {"list-recovery-points", "--state-dir", named.string()}}) {
      const json answer = run(args);
      if (args[0] == "cleanup") {
        EXPECT_EQ(answer["data"]["purged_state"], false) << named;
      } else {
        EXPECT_EQ(answer["error"]["code"], "state_dir_refused") << named << " " << args[0];
      }
    }
  }
  const json restored = run({"restore", "--state-file", (other / "Tovix" / "driver-helper" / "theirs.json").string()});
  EXPECT_EQ(restored["error"]["code"], "state_missing");
  EXPECT_NE(restored["error"]["message"].get<std::string>().find("belongs to another user"), std::string::npos);
  const auto status = run_helper({"status", "--response-file", (other / "answer.json").string()}, env);
  EXPECT_TRUE(status.out.starts_with(R"({"ok":true)")) << status.out;
  EXPECT_NE(status.err.find("write response file failed"), std::string::npos) << status.err;
  EXPECT_EQ(changes(before, snapshot(other)), "");
  EXPECT_TRUE(fs::is_empty(dir / "bare")) << "nothing is made in another user's folder";
}

// The helper runs while the user's process swaps components: nothing outside the user's folders is written or
// removed, whatever each run answers.
TEST_F(ElevatedFolders, ComponentsSwappedForLinksWhileTheHelperRunsLeadNowhere) {
  const auto system_before = snapshot(system());
  {
    Swapper swapper(home(), system());
    for (int round = 0; round < 4; ++round) bind_restore_purge();
    swapper.stop();
  }
  Swapper::repair(home());
  EXPECT_EQ(changes(system_before, snapshot(system())), "");
}

}  // namespace
}  // namespace tovix::driver_helper::testing
