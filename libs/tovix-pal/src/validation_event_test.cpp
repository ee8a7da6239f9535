/*
 * Pins the JSON text of an event, the starting values of a new one and the enum names. The JSON
 * test uses a hand-built event with fixed id and time, so whole strings can be compared.
 */
#include <gtest/gtest.h>

#include <regex>

#include "tovix/pal/validation_event.hpp"

namespace tovix::pal {
namespace {

ValidationEvent fixed_event() {
  ValidationEvent e;
  e.event_id = "3f2c9a4e-1b7d-4c2e-9a61-0d5e8b7f6a21";
  // The nanoseconds end in two zeros, which shows that the fraction keeps all nine digits:
  // 123456700 is written as .123456700.
  e.at = std::chrono::sys_days(std::chrono::year(2026) / 12 / 14) + std::chrono::hours(12) + std::chrono::minutes(51) +
         std::chrono::seconds(10) + std::chrono::nanoseconds(123456700);
  e.severity = ValidationSeverity::Info;
  e.step = ValidationStep::AoaGetProtocol;
  e.message = "get_protocol: AOA protocol v2";
  return e;
}

TEST(ValidationEvent, JsonInDeclaredOrder) {
  ValidationEvent e = fixed_event();
  EXPECT_EQ(write_validation_event(e),
            R"({"event_id":"3f2c9a4e-1b7d-4c2e-9a61-0d5e8b7f6a21","at":"+002026-12-14T12:51:10.123456700Z",)"
            R"("severity":"info","step":"aoa_get_protocol","message":"get_protocol: AOA protocol v2",)"
            R"("device_platform_id":null,"usb":null,"code":null})");
  e.device_platform_id = "bus-001/addr-014";
  e.usb = UsbTransferInfo{51, 0, 0, 0, -9, 1530};
  e.code = "aoa.get_protocol.ok";
  e.message = "a \"q\" \\ \n\x01";
  EXPECT_EQ(write_validation_event(e),
            R"({"event_id":"3f2c9a4e-1b7d-4c2e-9a61-0d5e8b7f6a21","at":"+002026-12-14T12:51:10.123456700Z",)"
            R"("severity":"info","step":"aoa_get_protocol","message":"a \"q\" \\ \n\u0001",)"
            R"("device_platform_id":"bus-001/addr-014","usb":{"request":51,"value":0,"index":0,"length":0,)"
            R"("native_code":-9,"elapsed_micros":1530},"code":"aoa.get_protocol.ok"})");
}

TEST(ValidationEvent, NewEventsAreFreshErrors) {
  // Event a goes through both helpers, while b stays as created and shows which fields start
  // empty.
  const ValidationEvent a = with_not_supported_code(with_device(new_validation_event(ValidationStep::Open, "m"), "p"));
  const ValidationEvent b = new_validation_event(ValidationStep::Open, "m");
  EXPECT_NE(a.event_id, b.event_id);
  // The fixed 4 and the [89ab] are the version and variant digits of a random UUID, so the nil id
  // would not match.
  EXPECT_TRUE(
      std::regex_match(a.event_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(a.severity, ValidationSeverity::Error);
  EXPECT_EQ(a.device_platform_id, "p");
  EXPECT_EQ(a.code, "aoa.not_supported");
  EXPECT_EQ(b.usb, std::nullopt);
  EXPECT_EQ(b.code, std::nullopt);
  EXPECT_LE(std::chrono::system_clock::now() - b.at, std::chrono::seconds(5));
}

TEST(ValidationEvent, NamesOfStepsAndSeverities) {
  EXPECT_EQ(display_name(ValidationStep::HidSetReportDesc), "HidSetReportDesc");
  EXPECT_EQ(json_name(ValidationStep::HidSetReportDesc), "hid_set_report_desc");
  // The last step and the first severity check the ends of the tables, where a missing row would
  // show.
  EXPECT_EQ(json_name(ValidationStep::DriverRestore), "driver_restore");
  EXPECT_EQ(display_name(ValidationSeverity::Warn), "Warn");
  EXPECT_EQ(json_name(ValidationSeverity::Trace), "trace");
}

}  // namespace
}  // namespace tovix::pal
