/*
 * Plays a USB bus from data. A device list copies the bus's devices when it is taken, and an open
 * copies one of them into a handle, so later edits to the bus reach neither. Handles write back to
 * the shared backend: they log control transfers, count bulk ones and move its clock, so the
 * backend must outlive its lists and handles. The scripted phone works through two callbacks, one
 * answering control requests and one changing the bus before each list, joined by a shared script.
 */
#include "tovix/pal/fake/fake_usb.hpp"

#include <algorithm>

#include "tovix/pal/usb_device_info.hpp"

namespace tovix::pal::fake {
namespace {

// LIBUSB_ERROR_PIPE, the code libusb gives when a device stalls a control request.
constexpr int kPipe = -9;

// The descriptor type is the high byte of the value and the index the low one: 0x0302 asks for
// string 2. A GET_DESCRIPTOR of another type does not match, so it goes to on_control and stays in
// vendor_requests().
bool is_string_read(const SetupPacket& p) { return p.request_type == 0x80 && p.request == 6 && (p.value >> 8) == 3; }

class FakeHandle final : public RawHandle {
 public:
  FakeHandle(FakeUsbBackend& backend, FakeUsbDevice device) : backend_(backend), device_(std::move(device)) {}

  int control_transfer(std::uint8_t request_type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                       std::span<std::uint8_t> data, std::uint32_t timeout_ms) override {
    SetupPacket p{request_type,
                  request,
                  value,
                  index,
                  static_cast<std::uint16_t>(data.size()),
                  {},
                  backend_.clock().now(),
                  device_.platform_id(),
                  timeout_ms};
    const bool in = (request_type & 0x80) != 0;
    if (!in) p.data.assign(data.begin(), data.end());
    // Logged before the clock moves and before an answer is sought, so the log holds the sending
    // time and includes transfers that then fail.
    backend_.requests.push_back(p);
    backend_.clock().advance(device_.transfer_time);

    ControlAnswer answer;
    if (is_string_read(p)) {
      auto it = device_.strings.find(static_cast<std::uint8_t>(value & 0xFF));
      // A string read never reaches on_control, so a test changes its outcome through the strings
      // map alone.
      if (it == device_.strings.end()) return kPipe;
      answer.in = it->second;
    } else if (device_.on_control) {
      answer = device_.on_control(p);
    }
    if (answer.code < 0) return answer.code;
    if (!in) return answer.count.value_or(static_cast<int>(data.size()));
    // A buffer shorter than the answer gets only its beginning: 18 bytes read into a 4-byte buffer
    // give 4 and return 4. `count` plays no part for IN requests.
    const std::size_t n = std::min(answer.in.size(), data.size());
    std::copy_n(answer.in.begin(), n, data.begin());
    return static_cast<int>(n);
  }

  int bulk_transfer(std::uint8_t endpoint, std::span<std::uint8_t> data, int& transferred, std::uint32_t) override {
    ++backend_.bulk_transfers;
    if (device_.on_bulk) return device_.on_bulk(endpoint, data, transferred);
    transferred = static_cast<int>(data.size());
    return 0;
  }

 private:
  FakeUsbBackend& backend_;
  FakeUsbDevice device_;
};

class FakeList final : public RawDeviceList {
 public:
  FakeList(FakeUsbBackend& backend, std::vector<FakeUsbDevice> devices)
      : backend_(backend), devices_(std::move(devices)) {}

  std::size_t size() const override { return devices_.size(); }
  std::uint8_t bus_number(std::size_t i) const override { return devices_[i].bus; }
  std::uint8_t address(std::size_t i) const override { return devices_[i].address; }
  std::vector<std::uint8_t> port_numbers(std::size_t i) const override { return devices_[i].ports; }
  std::expected<RawDeviceDescriptor, int> device_descriptor(std::size_t i) const override {
    if (!devices_[i].descriptor) return std::unexpected(-1);
    return *devices_[i].descriptor;
  }
  std::expected<std::vector<RawInterface>, int> active_config_interfaces(std::size_t i) const override {
    if (!devices_[i].interfaces) return std::unexpected(-5);
    return *devices_[i].interfaces;
  }
  std::expected<std::unique_ptr<RawHandle>, int> open(std::size_t i) override {
    if (devices_[i].open_error != 0) return std::unexpected(devices_[i].open_error);
    std::unique_ptr<RawHandle> handle = std::make_unique<FakeHandle>(backend_, devices_[i]);
    if (devices_[i].on_open) return devices_[i].on_open(std::move(handle));
    return handle;
  }

 private:
  FakeUsbBackend& backend_;
  std::vector<FakeUsbDevice> devices_;
};

}  // namespace

std::string FakeUsbDevice::platform_id() const { return build_platform_id(bus, address, ports); }

std::vector<std::uint8_t> string_descriptor(std::u16string_view text) {
  // The length byte counts the two header bytes as well, so "SER1" gives 10. It has to fit one
  // byte, which limits the text to 126 UTF-16 units.
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
  for (char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}

std::vector<std::uint8_t> language_list(std::uint16_t language) {
  return {4, 3, static_cast<std::uint8_t>(language & 0xFF), static_cast<std::uint8_t>(language >> 8)};
}

std::map<std::uint8_t, std::vector<std::uint8_t>> phone_strings(std::u16string_view manufacturer,
                                                                std::u16string_view product,
                                                                std::optional<std::u16string_view> serial) {
  std::map<std::uint8_t, std::vector<std::uint8_t>> strings{
      {0, language_list()}, {1, string_descriptor(manufacturer)}, {2, string_descriptor(product)}};
  if (serial) strings[3] = string_descriptor(*serial);
  return strings;
}

std::expected<std::unique_ptr<RawDeviceList>, int> FakeUsbBackend::device_list() {
  // Runs first, so it can set list_error or the devices for this very call. It also runs when the
  // list then fails, while `lists` counts only those handed out.
  if (before_list) before_list(*this);
  if (list_error != 0) return std::unexpected(list_error);
  ++lists;
  return std::make_unique<FakeList>(*this, devices);
}

std::vector<SetupPacket> FakeUsbBackend::vendor_requests() const {
  std::vector<SetupPacket> out;
  std::copy_if(requests.begin(), requests.end(), std::back_inserter(out),
               [](const SetupPacket& p) { return !is_string_read(p); });
  return out;
}

FakeUsbDevice fake_phone(std::uint8_t address, std::uint16_t pid, std::optional<std::u16string_view> serial) {
  FakeUsbDevice d;
  d.address = address;
  d.ports = {3, 2};
  // The string indexes match the keys phone_strings() fills; index 0 is how USB says there is no
  // serial string.
  d.descriptor = RawDeviceDescriptor{0x18D1, pid, 0x0404, 1, 2, static_cast<std::uint8_t>(serial ? 3 : 0)};
  d.interfaces = std::vector<RawInterface>{{0, 0, 0xFF, 0x42, 1}};
  d.strings = phone_strings(u"Fakemaker", u"FakePhone", serial);
  return d;
}

ScriptedPhone::ScriptedPhone(FakeUsb& usb, std::uint16_t protocol, std::optional<std::u16string_view> serial) {
  // Each UTF-16 unit becomes one char, so the serial should be plain ASCII for identity() to hold
  // the same text.
  if (serial) serial_ = std::string(serial->begin(), serial->end());
  // The address, the product id and fake_phone()'s bus and ports are repeated in kPlatformId and
  // identity(); change them together.
  FakeUsbDevice d = fake_phone(14, 0x4EE7, serial);
  d.on_control = [script = script_, protocol](const SetupPacket& p) {
    // Request 52 with index 3 has the key 52 * 65536 + 3 = 3407875. Failures are looked up first,
    // so a START (53) listed here leaves `started` false and the phone stays on the bus.
    auto it = script->fail.find(p.request * 0x10000 + p.index);
    if (it != script->fail.end()) return ControlAnswer{it->second};
    if (p.request == 51)
      return ControlAnswer{
          0, {static_cast<std::uint8_t>(protocol & 0xFF), static_cast<std::uint8_t>(protocol >> 8)}, {}};
    if (p.request == 53) script->started = true;
    return ControlAnswer{};
  };
  // Replaces the whole bus and its list hook, so a test adds further devices after making the
  // phone.
  usb.backend.devices = {d};
  usb.backend.before_list = [script = script_](FakeUsbBackend& bus) {
    if (!script->started) return;
    // With `away` at 2, the first two lists after START are empty and the third shows `comeback`.
    // From then on each list sets the devices again, so a later change belongs in `comeback`, not
    // in the bus.
    if (script->away > 0) {
      --script->away;
      bus.devices.clear();
      return;
    }
    bus.devices = script->comeback;
  };
  // Written through the reference into the shared script, where the list hook finds it. This phone
  // has no on_control, so it takes OUT data whole and answers IN requests with nothing, string
  // reads aside.
  comeback = {fake_phone(15, 0x2D01, serial)};
}

UsbDeviceId ScriptedPhone::identity() const { return UsbDeviceId{0x18D1, 0x4EE7, kPlatformId, serial_}; }

}  // namespace tovix::pal::fake
