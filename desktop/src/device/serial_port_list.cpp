// The port list comes from libserialport, which also leaves out the phantom 8250 ports.

#include "device/serial_port_list.hpp"

#include <libserialport.h>
#include <nlohmann/json.hpp>

#include "tovix/base/log.hpp"

namespace tovix_lib {
namespace {

constexpr const char* kSerialPortListLogTarget = "tovix_lib::hid_transport";

}  // namespace

std::vector<std::string> list_serial_ports() {
  sp_port** ports = nullptr;
  if (sp_list_ports(&ports) != SP_OK) {
    char* message = sp_last_error_message();
    tovix::log::emit(kSerialPortListLogTarget, tovix::log::Level::warn, "serial port enumeration failed",
                     {{"error", message != nullptr ? message : "unknown"}});
    sp_free_error_message(message);
    return {};
  }
  std::vector<std::string> names;
  for (sp_port** p = ports; *p != nullptr; ++p) names.emplace_back(sp_get_port_name(*p));
  sp_free_port_list(ports);
  return names;
}

}  // namespace tovix_lib
