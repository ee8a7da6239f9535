#pragma once
// Everything the engine produces leaves through these: the touch sink (touch and pen reports to the HID session,
// touch activity to the mapping window), the trail table with its recorder, and the aiming event. The HID session
// and the shell's events are reached through two small interfaces, so tests record what would have been sent.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/fingers.hpp"
#include "tovix/pal/hid/pen.hpp"
#include "tovix/pal/hid/touch.hpp"

namespace tovix_lib::runtime_engine::bridge {

inline constexpr std::string_view kMappingWindow = "mapping";
inline constexpr std::string_view kTouchActiveEvent = "tovix://engine-touch-active";
inline constexpr std::string_view kAimingEvent = "tovix://engine-aiming";
inline constexpr std::string_view kTrailsEvent = "tovix://engine-trails";

inline constexpr std::uint16_t kTouchHidId = tovix::pal::hid::touch::kHidId;
inline constexpr std::uint16_t kPenHidId = tovix::pal::hid::pen::kHidId;
inline constexpr std::size_t kPenReportLength = tovix::pal::hid::pen::kReportLength;

// The HID session's report queue. Failures (no session running) are the session's business; the engine carries on.
class HidReportSink {
 public:
  virtual ~HidReportSink() = default;
  virtual void send_report(std::uint16_t hid_id, std::span<const std::uint8_t> report) = 0;
};

// The shell's emit-to-window; failures (no such window) are dropped.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual void emit_to(std::string_view label, std::string_view event, std::string payload_json) = 0;
};

struct PenPosition {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
};

class HidTouchSink final : public TouchSink {
 public:
  HidTouchSink(std::shared_ptr<HidReportSink> reports, std::shared_ptr<EventEmitter> events);

  // Forwards every report unchanged; tells the mapping window when touching starts and stops, and sends a pending
  // pen position once, just before the first touch.
  void send_touch(const TouchReport& report) override;

  void set_pen(std::optional<PenPosition> pen) { pen_ = pen; }
  std::uint16_t contact_mask() const { return contact_mask_; }

 private:
  std::shared_ptr<HidReportSink> reports_;
  std::shared_ptr<EventEmitter> events_;
  std::optional<PenPosition> pen_;
  std::uint16_t contact_mask_ = 0;
};

struct TrailEntry {
  double x = 0;
  double y = 0;
  bool active = false;
};

struct TrailTable {
  double last_emit_ms = 0;
  std::array<TrailEntry, kFingerSlots> entries{};
  bool enabled = false;
  bool changed = false;
};

class TrailRecorder final : public TrailSink {
 public:
  explicit TrailRecorder(std::shared_ptr<TrailTable> table) : table_(std::move(table)) {}
  void finger_down(std::uint64_t slot, double x, double y) override { record(slot, x, y, true); }
  void finger_move(std::uint64_t slot, double x, double y) override { record(slot, x, y, true); }
  void finger_up(std::uint64_t slot, double x, double y) override { record(slot, x, y, false); }

 private:
  void record(std::uint64_t slot, double x, double y, bool active);
  std::shared_ptr<TrailTable> table_;
};

// {"fingers":[[slot,1.0,x,y],...],"timestampMs":now}, every number a float, non-finite ones null.
std::string trails_payload(const TrailTable& table, double now);

void emit_aiming(EventEmitter& events, bool on);

}  // namespace tovix_lib::runtime_engine::bridge
