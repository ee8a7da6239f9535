/*
 * Pins the exact text of event lines and optional values. A helper builds an event with a fixed id
 * and no optional fields, and the tests set severity, step, code and USB data on top of it, then
 * compare whole strings.
 */
#include "event_output.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tovix_cli {
namespace {

using tovix::pal::ValidationEvent;
using tovix::pal::ValidationSeverity;
using tovix::pal::ValidationStep;

ValidationEvent event(std::string message) {
  ValidationEvent e;
  e.event_id = "00000000-0000-4000-8000-000000000000";
  e.severity = ValidationSeverity::Error;
  e.step = ValidationStep::Open;
  e.message = std::move(message);
  return e;
}

TEST(EventLine, HumanForms) {
  EXPECT_EQ(human_event_line(event("plain")), "Error Open plain");
  ValidationEvent e = event("a \"q\" \\ \nnext");
  e.usb = tovix::pal::UsbTransferInfo{};
  EXPECT_EQ(human_event_line(e), "Error Open a \"q\" \\ \nnext 0us");
  e.code = "x.y";
  e.severity = ValidationSeverity::Trace;
  e.step = ValidationStep::DriverBind;
  EXPECT_EQ(human_event_line(e), "Trace DriverBind [x.y] a \"q\" \\ \nnext 0us");
}

TEST(EventLine, OneLinePerEvent) {
  std::ostringstream out;
  emit_event_line(out, false, event("m"));
  // The message holds a line feed: JSON writes it as the two characters \n, so the event stays on
  // one line.
  emit_event_line(out, true, event("line\nfeed"));
  EXPECT_EQ(out.str(),
            "Error Open m\n"
            R"({"event_id":"00000000-0000-4000-8000-000000000000","at":"+001970-01-01T00:00:00.000000000Z",)"
            R"("severity":"error","step":"open","message":"line\nfeed","device_platform_id":null,"usb":null,)"
            R"("code":null})"
            "\n");
}

TEST(EventLine, OptionalTexts) {
  EXPECT_EQ(optional_text(std::nullopt), "None");
  EXPECT_EQ(optional_text("Pixel 7"), "Some(\"Pixel 7\")");
  // The length of 14 is given because a constructor from the bare literal would stop at the zero
  // byte after f.
  EXPECT_EQ(optional_text(std::string("a\"b\\c\td\re\nf\0g\x01", 14)), R"(Some("a\"b\\c\td\re\nf\0g\u{1}"))");
}

}  // namespace
}  // namespace tovix_cli
