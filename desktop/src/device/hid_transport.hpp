#pragma once
// How a HID session delivers reports: the transport interface that the accessory and serial bridge transports
// implement.

#include <cstdint>
#include <expected>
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

// One transport per session, used by one thread at a time (built by the start command, then moved to the
// session's worker).
class HidTransport {
 public:
  virtual ~HidTransport() = default;
  virtual std::expected<void, HidSendError> send_report(std::uint16_t hid_id, std::span<const std::uint8_t> report) = 0;
  // Ends the transport with whatever the protocol needs; never fails. Destroying a transport without it
  // only releases its resources.
  virtual void close() && = 0;
};

// Closes the transport and discards it.
void close_transport(std::unique_ptr<HidTransport> transport);

}  // namespace tovix_lib
