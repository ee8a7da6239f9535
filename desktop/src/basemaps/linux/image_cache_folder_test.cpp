// The image cache's folder on Linux with no folder in the environment: none (Windows has its known folders).

#include <gtest/gtest.h>

#include "basemaps/image_cache_files.hpp"

namespace tovix_lib::basemaps {
namespace {

TEST(ImageCacheFiles, WithoutAnyDataFolderTheCacheFolderIsUnknown) {
  const auto nothing = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(cache_dir(nothing).error(), (tovix::Error{"basemap_cache_failed", "unknown path"}));
}

}  // namespace
}  // namespace tovix_lib::basemaps
