#include <cwctype>
#include <future>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "tovix/platform/single_instance.hpp"

// Thread suites (the tsan preset runs them): PipeSingleInstance

namespace tovix::platform {
namespace {

using namespace std::chrono_literals;

// Windows compares paths without regard to case: a start that names the data folder in capitals is a later start.
TEST(PipeSingleInstance, TheDataFolderInAnotherCaseIsTheSamePlace) {
  tovix::testing::TempDir dir;
  auto claim = claim_instance(dir.path(), "show", 1s);
  ASSERT_TRUE(claim) << claim.error();
  std::promise<std::string> heard;
  ASSERT_TRUE(std::get<std::unique_ptr<InstancePlace>>(*claim)->listen(
      [&](std::string request) { heard.set_value(std::move(request)); }));
  std::wstring upper = dir.path().wstring();
  for (auto& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  auto later = claim_instance(std::filesystem::path(upper), "show", 5s);
  ASSERT_TRUE(later) << later.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*later));
  auto request = heard.get_future();
  ASSERT_EQ(request.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(request.get(), "show");
}

}  // namespace
}  // namespace tovix::platform
