// The pages' settings store: changes merge key by key, removals stay as null, a torn file is set aside.

#include "app/page_storage.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tovix/base/json.hpp"

namespace tovix_lib::page_storage {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder, and `dir` is a child of it that is not created here.
// The first load therefore meets a missing folder, and the first change has to create it.
struct PageStorageTest : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    char pattern[] = "/tmp/tovix-page-storage-XXXXXX";
    // mkdtemp replaces the X's in `pattern` itself, so the array must be writable and is read only
    // after the call.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = fs::path(pattern) / "app";
  }
  void TearDown() override { fs::remove_all(dir.parent_path()); }
};

TEST_F(PageStorageTest, ChangesMergeKeyByKeyAndRemovalsStayAsNull) {
  auto nothing = load(dir);
  ASSERT_TRUE(nothing);
  // The outer result is a success and the optional inside it is empty: no file yet is not an
  // error.
  EXPECT_FALSE(*nothing);

  ASSERT_TRUE(change(dir, {{"tovix.accent", "amber"}, {"tovix.diagnosticsUnlocked", "1"}}));
  // Another window or instance changes other keys: both changes stay.
  ASSERT_TRUE(change(dir, {{"tovix.update.snooze", R"({"versionName":"1.2.0","snoozeUntil":99})"},
                           {"tovix.diagnosticsUnlocked", std::nullopt}}));
  auto loaded = load(dir);
  ASSERT_TRUE(loaded && *loaded);
  // The second change names diagnosticsUnlocked but not accent, so the first goes from "1" to null
  // and the second keeps "amber".
  const Entries expected{{"tovix.accent", "amber"},
                         {"tovix.diagnosticsUnlocked", std::nullopt},
                         {"tovix.update.snooze", R"({"versionName":"1.2.0","snoozeUntil":99})"}};
  EXPECT_EQ(**loaded, expected);
  struct stat info {};
  ASSERT_EQ(::stat((dir / kStoreFile).c_str(), &info), 0);
  // The mask leaves just the permission bits, and 0600 means that the owner alone may read and
  // write the file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The served page's copy: what page_storage_read answers, in a script no stored text can end early.
TEST_F(PageStorageTest, ThePageHeadCarriesTheStoreInAScriptNoValueCanEnd) {
  EXPECT_EQ(page_head_markup(dir), "<script>window.__tovixPageStorage=null;</script>");
  ASSERT_TRUE(change(dir, {{"tovix.name", "</script><script>alert(1)</script>"}, {"tovix.gone", std::nullopt}}));
  const std::string markup = page_head_markup(dir);
  const std::string head = "<script>window.__tovixPageStorage=";
  const std::string tail = ";</script>";
  ASSERT_TRUE(markup.starts_with(head) && markup.ends_with(tail)) << markup;
  // Cuts out the JSON between the fixed head and tail; the assertion above has to hold for these
  // lengths to be valid.
  const std::string json = markup.substr(head.size(), markup.size() - head.size() - tail.size());
  EXPECT_EQ(json.find('<'), std::string::npos) << json;
  auto read = tovix::json::from_text<nlohmann::json>(json);
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["entries"]["tovix.name"], "</script><script>alert(1)</script>");
  EXPECT_TRUE((*read)["entries"]["tovix.gone"].is_null());
}

TEST_F(PageStorageTest, AnUnreadableStoreIsSetAsideNeverWrittenOver) {
  // Four ways to be unreadable: JSON cut short, a number as an entry's value, a version other than
  // 1, and an array in place of the object.
  for (const char* torn : {R"({"version":1,"entries":{"tovix.accent":)", R"({"version":1,"entries":{"a":3}})",
                           R"({"version":2,"entries":{}})", R"([])"}) {
    SCOPED_TRACE(torn);
    // Without this, files set aside in earlier rounds would be counted again below.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the text is on disk before load
    // reads it.
    std::ofstream(dir / kStoreFile) << torn;
    auto loaded = load(dir);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().code, "page_storage_unreadable");
    ASSERT_TRUE(change(dir, {{"tovix.accent", "cyan"}}));
    auto now = load(dir);
    ASSERT_TRUE(now && *now);
    // Nothing is salvaged from the torn file: the new store holds the one key of this change.
    EXPECT_EQ(**now, (Entries{{"tovix.accent", "cyan"}}));
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().filename().string().starts_with("page-storage.json.unreadable-")) {
        ++aside;
        std::ifstream in(entry.path());
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), torn);
      }
    EXPECT_EQ(aside, 1);
  }
}

}  // namespace
}  // namespace tovix_lib::page_storage
