// The data folder on Linux without APPDATA: the XDG data home when absolute, else HOME's; none without either.

#include <map>

#include <gtest/gtest.h>

#include "command/app_paths.hpp"

namespace tovix_lib {
namespace {

namespace fs = std::filesystem;

TEST(AppPaths, WithoutAppDataLinuxTakesTheXdgDataHome) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<fs::path> app_data;
    fs::path earlier;
  };
  const fs::path tmp = fs::temp_directory_path();
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x/com.wexlo.tovix", "/h/Tovix/diagnostics"},
      {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/h"}}, "/h/.local/share/com.wexlo.tovix", "/h/Tovix/diagnostics"},
      {{}, std::nullopt, tmp / "Tovix" / "diagnostics"},
  };
  for (const Case& c : cases) {
    const EnvLookup env = [&c](const std::string& name) -> std::optional<std::string> {
      auto found = c.env.find(name);
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(app_data_dir(env), c.app_data);
    EXPECT_EQ(earlier_journal_dir(env), c.earlier);
  }
}

}  // namespace
}  // namespace tovix_lib
