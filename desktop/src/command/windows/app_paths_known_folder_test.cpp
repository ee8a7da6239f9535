// The data folder on Windows without APPDATA: the user's RoamingAppData known folder, whatever else the
// environment says.

#include <gtest/gtest.h>

#include "command/app_paths.hpp"
#include "tovix/platform/user_folders.hpp"

namespace tovix_lib {
namespace {

TEST(AppPaths, WithoutAppDataWindowsTakesTheKnownFolder) {
  const EnvLookup env = [](const std::string& name) -> std::optional<std::string> {
    if (name == "XDG_DATA_HOME") return "/x";
    return std::nullopt;
  };
  const auto known = tovix::platform::system_data_folder(tovix::platform::DataFolder::roaming, env);
  ASSERT_TRUE(known);
  EXPECT_EQ(app_data_dir(env), *known / "com.wexlo.tovix");
}

}  // namespace
}  // namespace tovix_lib
