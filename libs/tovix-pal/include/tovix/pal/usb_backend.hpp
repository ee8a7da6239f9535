#pragma once
// The thin seam between the accessory layer and libusb: exactly the libusb calls the layer makes, with
// libusb's own conventions (negative error codes, byte counts). The real backend calls libusb on one
// process-wide context; tests script a fake one to reach what no emulated device can produce.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace tovix::pal {

struct RawDeviceDescriptor {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::uint16_t bcd_device = 0;  // as the descriptor carries it
  std::uint8_t manufacturer_index = 0;
  std::uint8_t product_index = 0;
  std::uint8_t serial_index = 0;
};

struct RawInterface {
  std::uint8_t number = 0;
  std::uint8_t alt_setting = 0;
  std::uint8_t class_code = 0;
  std::uint8_t subclass = 0;
  std::uint8_t protocol = 0;
};

// An open device handle; destroying it closes the handle.
class RawHandle {
 public:
  virtual ~RawHandle() = default;
  // The bytes transferred, or a negative libusb error code. `data` is written for IN requests.
  virtual int control_transfer(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                               std::uint16_t index, std::span<std::uint8_t> data, std::uint32_t timeout_ms) = 0;
  // 0 or a negative libusb error code; `transferred` holds the bytes moved either way.
  virtual int bulk_transfer(std::uint8_t endpoint, std::span<std::uint8_t> data, int& transferred,
                            std::uint32_t timeout_ms) = 0;

  // How a transfer started by submit_control_out ends: the bytes written, or a negative libusb code.
  using ControlDone = std::function<void(int result)>;
  // Starts an OUT control transfer and returns without waiting for the device, so the caller can start the next
  // one at once. `done` runs exactly once, on whichever thread handles the handle's USB events; transfers on one
  // handle end in the order they were started. The default runs the transfer on the calling thread and calls
  // `done` before returning. Returns 0, or a negative libusb code when nothing was started (`done` not called).
  virtual int submit_control_out(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                                 std::uint16_t index, std::vector<std::uint8_t> data, std::uint32_t timeout_ms,
                                 ControlDone done);
};

// One snapshot of the bus. Its devices stay referenced while the snapshot lives.
class RawDeviceList {
 public:
  virtual ~RawDeviceList() = default;
  virtual std::size_t size() const = 0;
  virtual std::uint8_t bus_number(std::size_t i) const = 0;
  virtual std::uint8_t address(std::size_t i) const = 0;
  // At most 7 numbers; empty when libusb cannot tell.
  virtual std::vector<std::uint8_t> port_numbers(std::size_t i) const = 0;
  virtual std::expected<RawDeviceDescriptor, int> device_descriptor(std::size_t i) const = 0;
  // Every alternate setting of every interface of the active configuration, in configuration order.
  virtual std::expected<std::vector<RawInterface>, int> active_config_interfaces(std::size_t i) const = 0;
  virtual std::expected<std::unique_ptr<RawHandle>, int> open(std::size_t i) = 0;
};

class UsbBackend {
 public:
  virtual ~UsbBackend() = default;
  virtual std::expected<std::unique_ptr<RawDeviceList>, int> device_list() = 0;
};

// libusb on the process-wide context, created on first use and kept for the life of the process.
UsbBackend& libusb_backend();

}  // namespace tovix::pal
