/*
 * Checks random ids by pattern and by their bits, and feeds their written forms back through
 * parse, next to texts it must refuse.
 */
#include "tovix/base/uuid.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <set>

namespace tovix {
namespace {

TEST(Uuid, RandomIdsCarryVersionAndVariantInBothForms) {
  const std::regex hyphenated("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // Without hyphens the version is the 13th digit and the variant the 17th.
  const std::regex simple("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto id = Uuid::random_v4();
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(id->version(), 4);
    EXPECT_EQ(id->bytes[8] & 0xc0, 0x80);
    EXPECT_TRUE(std::regex_match(id->hyphenated(), hyphenated)) << id->hyphenated();
    EXPECT_TRUE(std::regex_match(id->simple(), simple)) << id->simple();
    seen.insert(id->simple());
  }
  // The set drops duplicates, so a repeated id would lower the count.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, ParsesTheUsualTextForms) {
  const auto id = Uuid::random_v4();
  ASSERT_TRUE(id);
  std::string upper = id->hyphenated();
  // The cast is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& text :
       {id->hyphenated(), id->simple(), upper, "{" + id->hyphenated() + "}", "urn:uuid:" + id->hyphenated()}) {
    EXPECT_EQ(Uuid::parse(text), id) << text;
  }
  // In order: empty, a digit short, a misplaced hyphen, a letter that is not hex, a character too
  // many, and braces around the form without hyphens.
  for (const char* bad : {"", "3f2c9a4e-1b7d-4c2e-9a61-0d5e8b7f6a2", "3f2c9a4e1-b7d-4c2e-9a61-0d5e8b7f6a21",
                          "3f2c9a4e-1b7d-4c2e-9a61-0d5e8b7f6a2g", "3f2c9a4e-1b7d-4c2e-9a61-0d5e8b7f6a21x",
                          "{3f2c9a4e1b7d4c2e9a610d5e8b7f6a21}"}) {
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace tovix
