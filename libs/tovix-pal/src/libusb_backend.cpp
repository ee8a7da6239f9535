// The real backend: each call is one libusb call on the process-wide context.
#include <libusb-1.0/libusb.h>

#include <limits>

#include "tovix/pal/usb_backend.hpp"

namespace tovix::pal {
namespace {

class LibusbHandle final : public RawHandle {
 public:
  explicit LibusbHandle(libusb_device_handle* handle) : handle_(handle) {}
  ~LibusbHandle() override { libusb_close(handle_); }
  LibusbHandle(const LibusbHandle&) = delete;
  LibusbHandle& operator=(const LibusbHandle&) = delete;

  int control_transfer(std::uint8_t request_type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                       std::span<std::uint8_t> data, std::uint32_t timeout_ms) override {
    if (data.size() > std::numeric_limits<std::uint16_t>::max()) return LIBUSB_ERROR_INVALID_PARAM;
    return libusb_control_transfer(handle_, request_type, request, value, index, data.empty() ? nullptr : data.data(),
                                   static_cast<std::uint16_t>(data.size()), timeout_ms);
  }

  int bulk_transfer(std::uint8_t endpoint, std::span<std::uint8_t> data, int& transferred,
                    std::uint32_t timeout_ms) override {
    transferred = 0;
    if (data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return LIBUSB_ERROR_INVALID_PARAM;
    return libusb_bulk_transfer(handle_, endpoint, data.data(), static_cast<int>(data.size()), &transferred,
                                timeout_ms);
  }

 private:
  libusb_device_handle* handle_;
};

class LibusbDeviceList final : public RawDeviceList {
 public:
  LibusbDeviceList(libusb_device** list, std::size_t size) : list_(list), size_(size) {}
  ~LibusbDeviceList() override { libusb_free_device_list(list_, 1); }
  LibusbDeviceList(const LibusbDeviceList&) = delete;
  LibusbDeviceList& operator=(const LibusbDeviceList&) = delete;

  std::size_t size() const override { return size_; }
  std::uint8_t bus_number(std::size_t i) const override { return libusb_get_bus_number(list_[i]); }
  std::uint8_t address(std::size_t i) const override { return libusb_get_device_address(list_[i]); }

  std::vector<std::uint8_t> port_numbers(std::size_t i) const override {
    std::uint8_t ports[7];
    const int count = libusb_get_port_numbers(list_[i], ports, 7);
    if (count <= 0) return {};
    return {ports, ports + count};
  }

  std::expected<RawDeviceDescriptor, int> device_descriptor(std::size_t i) const override {
    libusb_device_descriptor d{};
    if (const int rc = libusb_get_device_descriptor(list_[i], &d); rc < 0) return std::unexpected(rc);
    return RawDeviceDescriptor{d.idVendor, d.idProduct, d.bcdDevice, d.iManufacturer, d.iProduct, d.iSerialNumber};
  }

  std::expected<std::vector<RawInterface>, int> active_config_interfaces(std::size_t i) const override {
    libusb_config_descriptor* config = nullptr;
    if (const int rc = libusb_get_active_config_descriptor(list_[i], &config); rc < 0) return std::unexpected(rc);
    std::vector<RawInterface> out;
    for (int n = 0; n < config->bNumInterfaces; ++n) {
      const libusb_interface& iface = config->interface[n];
      for (int a = 0; a < iface.num_altsetting; ++a) {
        const libusb_interface_descriptor& alt = iface.altsetting[a];
        out.push_back({alt.bInterfaceNumber, alt.bAlternateSetting, alt.bInterfaceClass, alt.bInterfaceSubClass,
                       alt.bInterfaceProtocol});
      }
    }
    libusb_free_config_descriptor(config);
    return out;
  }

  std::expected<std::unique_ptr<RawHandle>, int> open(std::size_t i) override {
    libusb_device_handle* handle = nullptr;
    if (const int rc = libusb_open(list_[i], &handle); rc < 0) return std::unexpected(rc);
    return std::make_unique<LibusbHandle>(handle);
  }

 private:
  libusb_device** list_;
  std::size_t size_;
};

class LibusbBackend final : public UsbBackend {
 public:
  LibusbBackend() : init_rc_(libusb_init(&context_)) {}
  // The context lives as long as the process; tearing it down at exit would race other threads' handles.

  std::expected<std::unique_ptr<RawDeviceList>, int> device_list() override {
    if (init_rc_ < 0) return std::unexpected(init_rc_);
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_, &list);
    if (count < 0) return std::unexpected(static_cast<int>(count));
    return std::make_unique<LibusbDeviceList>(list, static_cast<std::size_t>(count));
  }

 private:
  libusb_context* context_ = nullptr;
  int init_rc_;
};

}  // namespace

UsbBackend& libusb_backend() {
  static auto* backend = new LibusbBackend();  // never destroyed, see above
  return *backend;
}

}  // namespace tovix::pal
