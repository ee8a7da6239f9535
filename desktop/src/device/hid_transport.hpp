#pragma once
// How a HID session delivers reports: the transport interface that the accessory and serial bridge transports
// implement.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace tovix_lib {

struct HidSendError {
  enum class Kind {
    DeviceLost,  // the phone or board is gone; the session must end
    SendFailed,  // anything else
  };
  Kind kind = Kind::SendFailed;
  std::string message;
};

// One transport per session, used by one thread at a time: built by the start command, then moved to the session's
// worker, which starts one report at a time, the next from the completion of the one before (on whichever thread
// that came), and closes it once nothing is on its way.
class HidTransport {
 public:
  virtual ~HidTransport() = default;
  virtual std::expected<void, HidSendError> send_report(std::uint16_t hid_id, std::span<const std::uint8_t> report) = 0;
  // How a report started with start_report ended.
  using SendDone = std::function<void(std::expected<void, HidSendError>)>;
  // Starts the report on its way without waiting for the phone, so the next one can follow at once: `done` runs
  // exactly once with what send_report would have given, on whichever thread the transport finishes on, and
  // reports end in the order they were started. The default sends through send_report and reports before it
  // returns.
  virtual void start_report(std::uint16_t hid_id, std::span<const std::uint8_t> report, SendDone done);
  // Ends the transport with whatever the protocol needs; never fails. Destroying a transport without it
  // only releases its resources.
  virtual void close() && = 0;
};

// Closes the transport and discards it.
void close_transport(std::unique_ptr<HidTransport> transport);

}  // namespace tovix_lib
