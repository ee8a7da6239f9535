/*
 * Gives callers the platform's port names as a plain list. A failed enumeration is logged and
 * becomes an empty list, which callers cannot tell from having no ports.
 */
#include "device/serial_port_list.hpp"

#include <nlohmann/json.hpp>

#include "tovix/base/log.hpp"
#include "tovix/platform/serial_port.hpp"

namespace tovix_lib {
namespace {

constexpr const char* kSerialPortListLogTarget = "tovix_lib::hid_transport";

}  // namespace

std::vector<std::string> list_serial_ports() {
  auto names = tovix::platform::serial_port_names();
  if (!names) {
    tovix::log::emit(kSerialPortListLogTarget, tovix::log::Level::warn, "serial port enumeration failed",
                     {{"error", names.error().message}});
    return {};
  }
  return std::move(*names);
}

}  // namespace tovix_lib
