/*
 * Turns the engine's output into HID reports for the phone and events for the mapping window. The
 * touch sink tracks which contacts are down and tells the window only when touching begins or
 * ends. Finger trails are collected in a table and rendered to JSON separately.
 */
#include "engine/bridge_outputs.hpp"

#include "tovix/base/json_write.hpp"

namespace tovix_lib::runtime_engine::bridge {

HidTouchSink::HidTouchSink(std::shared_ptr<HidReportSink> reports, std::shared_ptr<EventEmitter> events)
    : reports_(std::move(reports)), events_(std::move(events)) {}

void HidTouchSink::send_touch(const TouchReport& report) {
  const std::uint16_t old = contact_mask_;
  const std::uint8_t tip = report[0];
  const std::uint8_t contact = report[1];
  // One bit per contact, 0 to 9: with contact 0 down, contact 2 touching turns 0b001 into 0b101. A
  // higher number leaves the mask alone, but its report is still sent.
  if (contact <= 9) {
    const auto bit = static_cast<std::uint16_t>(1u << contact);
    contact_mask_ = tip != 0 ? static_cast<std::uint16_t>(old | bit) : static_cast<std::uint16_t>(old & ~bit);
  }
  const bool started = old == 0 && contact_mask_ != 0;
  if (started) {
    // The exchange empties pen_, so a waiting position is used once, ahead of the first finger's
    // report. Coordinates go low byte first: 300 becomes 0x2C, 0x01.
    if (const auto pen = std::exchange(pen_, std::nullopt); pen && reports_) {
      const std::array<std::uint8_t, kPenReportLength> pen_report{
          0x00, static_cast<std::uint8_t>(pen->x), static_cast<std::uint8_t>(pen->x >> 8),
          static_cast<std::uint8_t>(pen->y), static_cast<std::uint8_t>(pen->y >> 8)};
      reports_->send_report(kPenHidId, pen_report);
    }
  }
  if (reports_) reports_->send_report(kTouchHidId, report);
  // The window hears of it after the report is on its way: the event's delivery is not on the phone's path.
  if (!events_) return;
  if (started)
    events_->emit_to(kMappingWindow, kTouchActiveEvent, "true");
  else if (old != 0 && contact_mask_ == 0)
    events_->emit_to(kMappingWindow, kTouchActiveEvent, "false");
}

void TrailRecorder::record(std::uint64_t slot, double x, double y, bool active) {
  if (slot >= kFingerSlots) return;
  table_->entries[slot] = TrailEntry{x, y, active};
  table_->changed = true;
}

std::string trails_payload(const TrailTable& table, double now) {
  tovix::json::Writer w;
  w.begin_object();
  w.key("fingers");
  w.begin_array();
  for (std::size_t slot = 0; slot < kFingerSlots; ++slot) {
    const TrailEntry& e = table.entries[slot];
    // Inactive slots are skipped, so a finger's place in the array is not its slot; the slot
    // number therefore leads each entry.
    if (!e.active) continue;
    w.begin_array();
    w.floating(static_cast<double>(slot));
    w.floating(1.0);
    w.floating(e.x);
    w.floating(e.y);
    w.end_array();
  }
  w.end_array();
  w.key("timestampMs");
  w.floating(now);
  w.end_object();
  return w.take();
}

void emit_aiming(EventEmitter& events, bool on) { events.emit_to(kMappingWindow, kAimingEvent, on ? "true" : "false"); }

}  // namespace tovix_lib::runtime_engine::bridge
