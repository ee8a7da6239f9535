/*
 * Compares quote_for_message with the exact text expected, including bytes that aren't valid
 * UTF-8.
 */
#include "tovix/base/message_quote.hpp"

#include <gtest/gtest.h>

namespace tovix {
namespace {

TEST(MessageQuote, EscapesQuotesBackslashesAndControlsAndKeepsEveryOtherByte) {
  struct Case {
    std::string_view text;
    std::string_view shown;
  };
  // The row with a NUL states its length, 3, because a view built from the bare literal would end
  // at "x".
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string_view("x\0y", 3), R"("x\0y")"},
      {"\x01\x1f\x7f\b\f", R"("\u{1}\u{1f}\u{7f}\u{8}\u{c}")"},
      {"ü\xff/", "\"ü\xff/\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_for_message(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace tovix
