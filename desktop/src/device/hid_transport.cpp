#include "device/hid_transport.hpp"

namespace tovix_lib {

// NOLINTNEXTLINE(performance-unnecessary-value-param): the overrides keep `done` until their write ends
void HidTransport::start_report(std::uint16_t hid_id, std::span<const std::uint8_t> report, SendDone done) {
  done(send_report(hid_id, report));
}

void close_transport(std::unique_ptr<HidTransport> transport) {
  if (transport) std::move(*transport).close();
}

}  // namespace tovix_lib
