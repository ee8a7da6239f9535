#include "device/hid_transport.hpp"

namespace tovix_lib {

void close_transport(std::unique_ptr<HidTransport> transport) {
  if (transport) std::move(*transport).close();
}

}  // namespace tovix_lib
