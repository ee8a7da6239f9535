#include "testing/umockdev_rerun.hpp"

#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "tovix/platform/process_runner.hpp"

namespace tovix_lib::testing {

void run_under_umockdev() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  tovix::platform::ProcessRequest request{TOVIX_UMOCKDEV_LAUNCHER, {self, filter}};
  // Inside the test's own guard, so a run that hangs is killed and fails with what it printed so far.
  request.deadline = std::chrono::seconds(50);
  // Both outputs in one text, as they come: a run killed at its deadline leaves no outcome to take them from.
  std::string output;
  request.on_stdout = [&](std::string_view piece) { output += piece; };
  request.on_stderr = [&](std::string_view piece) { output += piece; };
  auto run = tovix::platform::make_process_runner()->run(request);
  ASSERT_TRUE(run) << run.error().code << ": " << run.error().message << "\n" << output;
  EXPECT_EQ(run->exit_code, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace tovix_lib::testing
