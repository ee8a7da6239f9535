#include "tovix/pal/usb_backend.hpp"

namespace tovix::pal {

int RawHandle::submit_control_out(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                                  std::uint16_t index, std::vector<std::uint8_t> data, std::uint32_t timeout_ms,
                                  ControlDone done) {  // NOLINT(performance-unnecessary-value-param)
  // By value as the interface has it: a backend that answers later keeps the callback.
  done(control_transfer(request_type, request, value, index, data, timeout_ms));
  return 0;
}

}  // namespace tovix::pal
