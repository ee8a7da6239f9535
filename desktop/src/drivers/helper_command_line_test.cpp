/*
 * Checks quoting and splitting against fixed strings and against each other. One table pins the
 * exact written form and splits it back, a longer list makes the whole round trip, and a last
 * table gives the splitter hand-written input, including runs of blanks and an unclosed quote.
 */
#include "drivers/helper_command_line.hpp"

#include <gtest/gtest.h>

namespace tovix_lib::driver_helper {
namespace {

TEST(HelperCommandLine, QuotingTable) {
  struct Case {
    std::string argument;
    std::string written;
  } cases[] = {
      {"plain", "plain"},
      {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
      {"a\"b", R"("a\"b")"},
      {"", R"("")"},
      {R"(C:\dir\file.zip)", R"(C:\dir\file.zip)"},
      {R"(a\\"b c)", R"("a\\\\\"b c")"},
      {"tab\there", "\"tab\there\""},
      {"line\nfeed", "\"line\nfeed\""},
      {"ideographic\xE3\x80\x80space", "\"ideographic\xE3\x80\x80space\""},
      {R"({"packageKey":"drv_1","operationTraceId":"t"})",
       R"("{\"packageKey\":\"drv_1\",\"operationTraceId\":\"t\"}")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_argument(c.argument), c.written) << c.argument;
    // The result must hold exactly one element, so the empty argument has to come back as one
    // empty string, not as an empty list.
    EXPECT_EQ(split_parameters(c.written), std::vector<std::string>{c.argument}) << c.written;
  }
}

TEST(HelperCommandLine, TheParameterStringSplitsBackIntoTheSameList) {
  // The empty manufacturer must keep its place, or the options after it would shift. In the
  // metadata, two backslashes stand before a quote, so five are written there.
  const std::vector<std::string> arguments = {"bind",
                                              "--trace-id",
                                              "5d0c6a3e-2b1f-4c8e-9a7d-0f1e2d3c4b5a",
                                              "--instance-id",
                                              R"(USB\VID_18D1&PID_4EE7&MI_01\6&2A3B4C5D&0&0001)",
                                              "--manufacturer",
                                              "",
                                              "--product",
                                              "Tovix \"R1\"",
                                              "--recovery-metadata",
                                              R"({"a":"b\\"})",
                                              "--response-file",
                                              R"(/tmp/tovix driver helper/x.json)"};
  const std::string parameters = parameter_string(arguments);
  EXPECT_TRUE(parameters.starts_with("bind --trace-id 5d0c6a3e-2b1f-4c8e-9a7d-0f1e2d3c4b5a --instance-id USB\\"));
  EXPECT_EQ(split_parameters(parameters), arguments);
}

TEST(HelperCommandLine, SplittingFollowsTheConvention) {
  // A closing quote does not end an argument: in the third case c joins "a b" and only the blank
  // after it separates. In the fourth, three quotes follow hi: the first two give a literal quote,
  // the third closes.
  struct Case {
    std::string parameters;
    std::vector<std::string> arguments;
  } cases[] = {
      {"  a\t b  ", {"a", "b"}},
      {R"(a\\b c)", {R"(a\\b)", "c"}},
      {R"("a b"c d)", {"a bc", "d"}},
      {R"("say ""hi""")", {R"(say "hi")"}},
      {R"(\\\"x)", {R"(\"x)"}},
      {R"("unclosed tail)", {"unclosed tail"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_parameters(c.parameters), c.arguments) << c.parameters;
}

}  // namespace
}  // namespace tovix_lib::driver_helper
