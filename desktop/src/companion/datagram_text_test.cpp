// The framing of the phone's text datagrams and the numbers inside them.

#include "companion/datagram_text.hpp"

#include <gtest/gtest.h>

namespace tovix_lib::cursor_link {
namespace {

TEST(DatagramText, SplitsAtTheFirstTwoSingleSpaces) {
  struct Case {
    std::string_view text, tag, second, rest;
  };
  // Adjacent spaces are not merged: in `ROT  1 2 3` the second space ends an empty `second`. Runs
  // of spaces inside `rest` survive, but its ends lose Unicode white space, here U+2003 and U+00A0
  // around the 7.
  for (const Case& c : {
           Case{"PING", "PING", "", ""},
           Case{"PING abc", "PING", "abc", ""},
           Case{"HELLO tok {\"a\": 1}", "HELLO", "tok", "{\"a\": 1}"},
           Case{"LOG x  spaced   text  ", "LOG", "x", "spaced   text"},
           Case{"ROT  1 2 3", "ROT", "", "1 2 3"},
           Case{"ACK sid \xe2\x80\x83"
                "7\xc2\xa0",
                "ACK", "sid", "7"},
       }) {
    const Framed framed = frame(c.text);
    EXPECT_EQ(framed.tag, c.tag) << c.text;
    EXPECT_EQ(framed.second, c.second) << c.text;
    EXPECT_EQ(framed.rest, c.rest) << c.text;
  }
}

TEST(DatagramText, DecodingReplacesInvalidBytesAndCutsUnicodeWhiteSpace) {
  // U+3000 in front and U+2028 at the end are cut as white space, while 0xff and 0xfe each become
  // a U+FFFD of their own.
  const std::string raw = "\xe3\x80\x80 PING \xff\xfe tail\n\xe2\x80\xa8";
  EXPECT_EQ(decode_datagram(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size())),
            "PING \xef\xbf\xbd\xef\xbf\xbd tail");
  // The literal is broken after `\x82` because the hex escape would otherwise take in the digits
  // of 1080.
  EXPECT_EQ(split_unicode_whitespace(" 1\t\xe2\x80\x82"
                                     "1080\xe3\x80\x80 2400 "),
            (std::vector<std::string_view>{"1", "1080", "2400"}));
  EXPECT_EQ(trim_unicode("\xc2\x85\xc2\xa0"), "");
}

TEST(DatagramText, UnsignedNumbersTakeOnePlusAndNothingElse) {
  struct Case {
    std::string_view text;
    std::optional<std::uint16_t> value;
  };
  // 65536 is one past the 16-bit maximum and gives none instead of wrapping to 0; a leading space
  // is refused too, so text must be trimmed first.
  for (const Case& c : {Case{"9000", 9000}, Case{"+9000", 9000}, Case{"65535", 65535}, Case{"65536", std::nullopt},
                        Case{"-1", std::nullopt}, Case{"+", std::nullopt}, Case{"", std::nullopt},
                        Case{"++1", std::nullopt}, Case{"1x", std::nullopt}, Case{" 1", std::nullopt}, Case{"0", 0}}) {
    EXPECT_EQ(parse_number<std::uint16_t>(c.text), c.value) << c.text;
  }
  EXPECT_EQ(parse_number<std::uint32_t>("4294967295"), 4294967295u);
  EXPECT_EQ(parse_double("0.25"), 0.25);
  EXPECT_EQ(parse_double("+1e-3"), 0.001);
  EXPECT_EQ(parse_double("-2.5E2"), -250.0);
  // `1e999` exceeds a double's range and gives none rather than infinity, just as the words `inf`
  // and `nan` do.
  for (std::string_view bad : {"", "x", "1.0.0", "inf", "nan", "--1", "1e999"})
    EXPECT_EQ(parse_double(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace tovix_lib::cursor_link
