// The editor's kept edits: one record per profile, kept and dropped each on its own, a torn file set aside.

#include "app/unsaved_edits.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace tovix_lib::unsaved_edits {
namespace {

namespace fs = std::filesystem;

// Leaves out the keeping times, which come from the system clock, so that a store can be compared
// with fixed values.
std::map<std::string, std::string> edits_of(const Store& store) {
  std::map<std::string, std::string> edits;
  for (const auto& [id, kept] : store) edits[id] = kept.edits;
  return edits;
}

TEST(UnsavedEdits, EachProfileIsKeptAndDroppedOnItsOwnAndATornFileIsSetAside) {
  tovix::testing::TempDir root;
  const fs::path dir = store_dir(root.path());
  // Neither the folder nor the file exists yet; load() must give an empty store, not an error.
  ASSERT_TRUE(load(dir));
  EXPECT_TRUE(load(dir)->empty());

  ASSERT_TRUE(change(dir, "p1", R"({"name":"Tank","config":{}})"));
  ASSERT_TRUE(change(dir, "p2", "two"));
  ASSERT_TRUE(change(dir, "p1", "one again"));
  ASSERT_TRUE(change(dir, "p3", std::nullopt));  // nothing kept for it: no failure
  auto loaded = load(dir);
  ASSERT_TRUE(loaded) << loaded.error();
  // The second text for p1 replaced the first, and p2 was left alone by the changes to p1 and p3.
  EXPECT_EQ(edits_of(*loaded), (std::map<std::string, std::string>{{"p1", "one again"}, {"p2", "two"}}));
  EXPECT_FALSE(loaded->at("p1").kept_at.empty());
  ASSERT_TRUE(change(dir, "p2", std::nullopt));
  EXPECT_EQ(edits_of(*load(dir)), (std::map<std::string, std::string>{{"p1", "one again"}}));

  // Cuts the JSON off inside p1's entry, so that it no longer parses.
  std::ofstream(dir / "unsaved-edits.json", std::ios::trunc) << R"({"version":1,"profiles":{"p1":{"keptAt")";
  EXPECT_EQ(load(dir).error().code, "unsaved_edits_unreadable");
  ASSERT_TRUE(change(dir, "p4", "four"));
  // p1 is gone from the live store: nothing is salvaged from the torn file, and only the new p4 is
  // in its replacement.
  EXPECT_EQ(edits_of(*load(dir)), (std::map<std::string, std::string>{{"p4", "four"}}));
  int set_aside = 0;
  // The comparison adds 1 for a matching name and 0 for others, the live file and any lock file
  // included.
  for (const auto& entry : fs::directory_iterator(dir))
    set_aside += entry.path().filename().string().starts_with("unsaved-edits.json.unreadable-");
  EXPECT_EQ(set_aside, 1) << "what the torn file still holds may be read by hand";
}

}  // namespace
}  // namespace tovix_lib::unsaved_edits
