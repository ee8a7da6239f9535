// The driver helper runner against stand-in helpers that misbehave in every way a run can fail, and a stand-in
// consent program in place of pkexec.

#include "drivers/helper_runner.hpp"

#include <csignal>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/test_dir.hpp"
#include "testing/driver_helper_fakes.hpp"
#include "tovix/base/program_dir.hpp"

namespace tovix_lib::driver_helper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::write_script;

// In `folder` for the scope, then back where it was: the suites share one process, and a later test must not
// find itself in a folder that has been deleted.
class InFolder {
 public:
  explicit InFolder(const fs::path& folder) { fs::current_path(folder); }
  ~InFolder() { fs::current_path(before_); }

 private:
  fs::path before_ = fs::current_path();
};

class Runner : public ::testing::Test {
 protected:
  const fs::path start_folder = fs::current_path();
  testing::TempDir dir;
  fs::path program_dir = dir.path() / "program";
  std::shared_ptr<HelperHost> host = testing::helper_host(program_dir, testing::consent_program(dir.path(), true));

  void helper(const std::string& body) { write_script(program_dir / kHelperFileName, body); }
  tovix::Result<nlohmann::json> run(std::chrono::milliseconds timeout = 10s) {
    return run_driver_helper(*host, {"inspect", "--trace-id", "t-1"}, timeout);
  }
  tovix::Result<nlohmann::json> run_elevated(std::chrono::milliseconds timeout = 10s) {
    return run_driver_helper_elevated(*host, {"cleanup", "--trace-id", "t-1", "--oem-inf", "oem 2.inf"}, timeout);
  }

  void TearDown() override { EXPECT_EQ(fs::current_path(), start_folder) << "a test left the working folder changed"; }
};

TEST_F(Runner, ReturnsTheAnswerWhateverTheExitStatusWithMembersInKeyOrder) {
  helper(R"(printf '%s|' "$@" >&2; printf '  {"ok":false,"error":{"code":"not_elevated"},"data":null}\n'; exit 1)");
  auto answer = run();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"data":null,"error":{"code":"not_elevated"},"ok":false})");
}

TEST_F(Runner, EveryFailureHasItsCode) {
  struct Case {
    const char* what;
    std::string body;
    std::chrono::milliseconds timeout;
    std::string code;
    std::string message;  // the whole message; "*…" its end, "…*" its start
  } cases[] = {
      {"time-out", "exec sleep 30", 300ms, "helper_timeout", "helper did not exit within 300 ms"},
      {"empty output", "printf '  warn: no device \\n' >&2; printf ' \\n'; exit 3", 10s, "helper_empty_output",
       "exit=Some(3); stderr=warn: no device"},
      {"bad JSON", "echo 'not json'", 10s, "helper_decode_failed", "*; stdout=not json"},
      {"two values", "echo '{} {}'", 10s, "helper_decode_failed", "trailing characters*"},
      {"invalid UTF-8", R"(printf '{"ok":true,"x":"\377"}')", 10s, "helper_empty_output", "exit=Some(0); stderr="},
      {"a crash", "kill -SEGV $$", 10s, "helper_empty_output", "exit=None; stderr="},
      {"output over the limit", "head -c 20000000 /dev/zero; sleep 30", 10s, "helper_decode_failed",
       "helper output is larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    // The code says what ended the run: the helper's own end, the limit, or the time-out (where the case sets a
    // short one; a run that the others should end and does not ends at its 10 s with "helper_timeout").
    helper(c.body);
    auto answer = run(c.timeout);
    ASSERT_FALSE(answer) << c.what << ": " << answer->dump();
    EXPECT_EQ(answer.error().code, c.code) << c.what;
    const std::string& seen = answer.error().message;
    if (c.message.starts_with('*')) {
      EXPECT_TRUE(seen.ends_with(c.message.substr(1))) << c.what << ": " << seen;
    } else if (c.message.ends_with('*')) {
      EXPECT_TRUE(seen.starts_with(c.message.substr(0, c.message.size() - 1))) << c.what << ": " << seen;
    } else {
      EXPECT_EQ(answer.error().message, c.message) << c.what;
    }
  }
}

TEST_F(Runner, OutputBeyondWhatAPipeHoldsIsDrainedFromBothStreams) {
  helper(
      R"(head -c 1000000 /dev/zero | tr '\0' e >&2; printf '{"ok":true,"data":"'; head -c 300000 /dev/zero | tr '\0' a; printf '"}')");
  auto answer = run();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["data"].get<std::string>().size(), 300000u);
}

TEST_F(Runner, TheHelperIsFoundOnlyBesideTheProgramOrInItsResourceFolder) {
  // Nowhere but a parent folder, the working folder and the search path: not found, and every try is named.
  write_script(dir.path() / kHelperFileName, "echo '{}'");
  write_script(dir.path() / "resources" / "bin" / kHelperFileName, "echo '{}'");
  fs::create_directories(program_dir);
  const InFolder in_parent(dir.path());
  auto missing = run();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "helper_not_found");
  EXPECT_EQ(missing.error().message,
            "tovix-driver-helper not found; tried: " + (program_dir / kHelperFileName).string() + "; " +
                (program_dir / "resources" / "bin" / kHelperFileName).string());
  EXPECT_FALSE(host->found_path) << "a failed search leaves nothing cached";

  // A folder of that name is no program.
  fs::create_directories(program_dir / kHelperFileName);
  EXPECT_EQ(run().error().code, "helper_not_found");

  write_script(program_dir / "resources" / "bin" / kHelperFileName, R"(echo '{"ok":true}')");
  auto found = run();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(host->found_path, program_dir / "resources" / "bin" / kHelperFileName);

  // Found once, kept: a helper that has gone since fails to start rather than being looked for again.
  fs::remove(program_dir / "resources" / "bin" / kHelperFileName);
  auto gone = run();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "helper_spawn_failed");
  EXPECT_TRUE(gone.error().message.starts_with((program_dir / "resources" / "bin" / kHelperFileName).string() + ": "));
}

// The program folder's own cases and texts are tovix::program_dir's (its tests); here, that the runner answers with
// them under its own code.
TEST_F(Runner, AnUnknownProgramFolderIsNamedByWhatWentWrong) {
  fs::create_symlink("tovix", dir.path() / "bare-link");
  for (const char* link : {"no-such-link", "bare-link"}) {
    const auto unknown = tovix::program_dir(dir.path() / link);
    ASSERT_FALSE(unknown) << link;
    const auto folder = program_dir_of(dir.path() / link);
    ASSERT_FALSE(folder) << link;
    EXPECT_EQ(folder.error().code, "helper_not_found");
    EXPECT_EQ(folder.error().message, unknown.error().message);
    host->program_dir = folder;
    for (const auto& answer : {run(), run_elevated()}) {
      ASSERT_FALSE(answer) << link;
      EXPECT_EQ(answer.error().code, "helper_not_found") << link;
      EXPECT_EQ(answer.error().message, unknown.error().message) << link;
    }
  }
}

TEST_F(Runner, AnExitStatusThatCannotBeHadIsAWaitFailure) {
  // With SIGCHLD ignored the system reaps the helper itself, and its exit status is gone.
  struct IgnoredChildSignal {
    struct sigaction before {};
    IgnoredChildSignal() {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigaction(SIGCHLD, &ignore, &before);
    }
    ~IgnoredChildSignal() { sigaction(SIGCHLD, &before, nullptr); }
  };
  helper(R"(echo '{"ok":true}')");
  tovix::Result<nlohmann::json> answer;
  {
    const IgnoredChildSignal ignored;
    answer = run();
  }
  ASSERT_FALSE(answer) << answer->dump();
  EXPECT_EQ(answer.error().code, "helper_wait_failed");
  EXPECT_EQ(answer.error().message, "No child processes (os error 10)");
  EXPECT_TRUE(run()) << "the next run waits as usual";
}

TEST_F(Runner, ElevatedRunReadsTheResponseFileFromAPrivateFolderAndRemovesIt) {
  // The stand-in answers with what it saw: its arguments, whether the file existed and its folder's mode.
  helper(R"sh(while [ "$1" != "--response-file" ]; do args="$args[$1]"; shift; done; f="$2"
    existed=no; [ -e "$f" ] && existed=yes
    mode=$(stat -c %a "$(dirname "$f")")
    printf '{"ok":false,"error":{"code":"not_found"},"args":"%s","existed":"%s","mode":"%s","file":"%s"}' \
      "$args" "$existed" "$mode" "$f" > "$f")sh");
  auto answer = run_elevated();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["args"], "[cleanup][--trace-id][t-1][--oem-inf][oem 2.inf]");
  EXPECT_EQ((*answer)["existed"], "no");
  EXPECT_EQ((*answer)["mode"], "700");
  const fs::path file = (*answer)["file"].get<std::string>();
  EXPECT_TRUE(file.filename().string().starts_with("tovix-driver-helper-"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(file.parent_path())) << "the private folder goes with the file";
}

// The elevated helper refuses a folder reached through a link, so the runner names its private folder by the path
// the link leads to.
TEST_F(Runner, TheResponseFolderIsNamedThroughNoLink) {
  fs::create_directories(dir.path() / "real-tmp");
  fs::create_directory_symlink(dir.path() / "real-tmp", dir.path() / "linked-tmp");
  const char* before = std::getenv("TMPDIR");
  const std::string saved = before ? before : "";
  ::setenv("TMPDIR", (dir.path() / "linked-tmp").c_str(), 1);
  helper(R"sh(while [ "$1" != "--response-file" ]; do shift; done; f="$2"
    printf '{"ok":true,"folder":"%s","resolved":"%s"}' "$(dirname "$f")" "$(readlink -f "$(dirname "$f")")" > "$f")sh");
  auto answer = run_elevated();
  if (before)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["folder"], (*answer)["resolved"]);
  EXPECT_TRUE(fs::is_empty(dir.path() / "real-tmp")) << "the private folder goes with the file";
}

TEST_F(Runner, ElevatedFailures) {
  struct Case {
    const char* what;
    std::string body;
    bool consents;
    std::chrono::milliseconds timeout;
    std::string code;
  } cases[] = {
      {"declined", "exit 0", false, 10s, "uac_cancelled"},
      {"no response file", "exit 0", true, 10s, "helper_empty_output"},
      {"an empty response file", R"(while [ "$1" != "--response-file" ]; do shift; done; : > "$2")", true, 10s,
       "helper_decode_failed"},
      {"time-out", "exec sleep 30", true, 300ms, "helper_timeout"},
  };
  for (const auto& c : cases) {
    host = testing::helper_host(program_dir, testing::consent_program(dir.path(), c.consents));
    helper(c.body);
    auto answer = run_elevated(c.timeout);
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error().code, c.code) << c.what << ": " << answer.error().message;
  }
  host = testing::helper_host(dir.path() / "nowhere", testing::consent_program(dir.path(), true));
  EXPECT_EQ(run_elevated().error().code, "helper_not_found");
}

TEST(RunnerAnswers, FailureEnvelopeAndOutcome) {
  EXPECT_EQ(failure_envelope({"uac_cancelled", "declined"}, "t-9").dump(),
            R"({"error":{"code":"uac_cancelled","message":"declined"},"helper_version":"0.10.2104","ok":false,)"
            R"("platform":"windows","trace_id":"t-9"})");
  struct Case {
    const char* answer;
    JournalOutcome outcome;
    std::optional<std::string> code;
  } cases[] = {
      {R"({"ok":true})", JournalOutcome::Ok, std::nullopt},
      {R"({"ok":false,"error":{"code":"not_elevated"}})", JournalOutcome::Fail, "not_elevated"},
      {R"({"ok":"true"})", JournalOutcome::Fail, std::nullopt},
      {R"({"ok":false,"error":{"code":7}})", JournalOutcome::Fail, std::nullopt},
      {R"([true])", JournalOutcome::Fail, std::nullopt},
  };
  for (const auto& c : cases) {
    const AnswerOutcome seen = response_error_code(nlohmann::json::parse(c.answer));
    EXPECT_EQ(seen.outcome, c.outcome) << c.answer;
    EXPECT_EQ(seen.code, c.code) << c.answer;
  }
}

}  // namespace
}  // namespace tovix_lib::driver_helper
