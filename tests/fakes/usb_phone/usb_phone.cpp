#include "usb_phone.hpp"

#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace tovix::fakes {
namespace {

constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kGetProtocol = 51;
constexpr std::uint8_t kSendString = 52;
constexpr std::uint8_t kStart = 53;
constexpr std::uint8_t kRegisterHid = 54;
constexpr std::uint8_t kUnregisterHid = 55;
constexpr std::uint8_t kSetHidReportDesc = 56;
constexpr std::uint8_t kSendHidEvent = 57;

constexpr const char* kPhoneSysfs = "/sys/devices/usb1/1-3/1-3.2";

std::vector<std::uint8_t> descriptors(std::uint16_t vid, std::uint16_t pid, bool with_serial) {
  return {18, 1, 0x00, 0x02, 0, 0, 0, 64, static_cast<std::uint8_t>(vid & 0xFF), static_cast<std::uint8_t>(vid >> 8),
          static_cast<std::uint8_t>(pid & 0xFF), static_cast<std::uint8_t>(pid >> 8), 0x04, 0x04, 1, 2,
          static_cast<std::uint8_t>(with_serial ? 3 : 0), 1,
          // one configuration: an MTP interface and the vendor (adb) interface
          9, 2, 32, 0, 2, 1, 0, 0x80, 250, 9, 4, 0, 0, 0, 0x06, 0x01, 0x01, 0, 9, 4, 1, 0, 0, 0xFF, 0x42, 0x01, 0};
}

const std::vector<std::uint8_t> kHubDescriptors = {
    18, 1, 0x00, 0x02, 9, 0, 1, 64, 0x6b, 0x1d, 0x02, 0x00, 0x00, 0x01, 0, 0, 0,    1, 9, 2, 25, 0,
    1,  1, 0,    0xe0, 0, 9, 4, 0,  0,    1,    9,    0,    0,    0,    7, 5, 0x81, 3, 4, 0, 12};

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

std::string device_record(const std::string& path, const std::string& node, int devnum,
                          const std::vector<std::uint8_t>& descriptor_bytes, const std::string& extra) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer,
                "P: %s\nN: %s\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=/dev/%s\nA: busnum=1\n"
                "A: devnum=%d\nA: speed=480\nA: bConfigurationValue=1\n",
                path.c_str(), node.c_str(), node.c_str(), devnum);
  return std::string(buffer) + extra + "H: descriptors=" + hex(descriptor_bytes) + "\n\n";
}

std::vector<std::uint8_t> string_descriptor(const std::string& ascii) {
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(2 + 2 * ascii.size()), 3};
  for (char c : ascii) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

// One testbed for the whole process with the two hubs on it: libusb keeps listening to the uevents of the
// testbed it first saw, so phones come and go on that one.
UMockdevTestbed* shared_testbed() {
  static UMockdevTestbed* testbed = [] {
    UMockdevTestbed* tb = umockdev_testbed_new();
    const std::string hubs = device_record("/devices/usb1", "bus/usb/001/001", 1, kHubDescriptors, "") +
                             device_record("/devices/usb1/1-3", "bus/usb/001/002", 2, kHubDescriptors, "");
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(tb, hubs.c_str(), &error)) {
      std::string message = error ? error->message : "add failed";
      g_clear_error(&error);
      throw std::runtime_error("umockdev add: " + message);
    }
    umockdev_testbed_uevent(tb, "/sys/devices/usb1", "add");
    umockdev_testbed_uevent(tb, "/sys/devices/usb1/1-3", "add");
    // The testbed lives as long as the process, and libusb's threads may use it to the end: its folder (under
    // TMPDIR) is removed at exit rather than by finalizing the testbed under them.
    static const std::string root = [tb] {
      gchar* dir = umockdev_testbed_get_root_dir(tb);  // a copy of the caller's own
      std::string copy = dir ? dir : "";
      g_free(dir);
      return copy;
    }();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(root, ignored);
    });
    return tb;
  }();
  return testbed;
}

}  // namespace

// One device node of the phone. Finished URBs are kept per open file, as the kernel keeps them: a URB is reaped
// only through the file it was submitted on, however many the node has open at once.
// The node belongs to its ioctl handler, which lives while any file is open on it: a handle the host leaves open
// past the phone's end still calls it, and finds no phone.
struct Node {
  std::mutex phone_mutex;  // guards phone and finished; held through every call into the phone
  UsbPhone::Impl* phone = nullptr;
  std::map<UMockdevIoctlClient*, std::deque<UMockdevIoctlData*>> finished;
  std::string devnode;
  UMockdevIoctlBase* handler = nullptr;
  bool gone = false;  // guarded by the phone's state_mutex

  // With the phone gone, what the files on the node still hold goes.
  void detach() {
    std::lock_guard lock(phone_mutex);
    phone = nullptr;
    for (auto& [client, urbs] : finished) {
      for (UMockdevIoctlData* d : urbs) g_object_unref(d);
    }
    finished.clear();
  }
};

struct UsbPhone::Impl {
  PhoneOptions options;
  UMockdevTestbed* testbed = nullptr;

  mutable std::mutex state_mutex;  // guards everything below
  mutable std::condition_variable changed;
  std::vector<PhoneRequest> requests;
  std::map<std::uint16_t, PhoneHidDevice> hid;
  std::map<std::uint16_t, std::string> strings;
  std::set<std::uint8_t> stalled;
  std::set<std::uint8_t> held;
  bool accessory = false;
  bool started = false;
  bool present = false;      // the phone's device is in the testbed
  std::vector<Node*> nodes;  // each owned by its handler
  std::thread reenumeration;

  Node* attach(const std::string& devnode) {
    auto* node = new Node;
    node->phone = this;
    node->devnode = devnode;
    node->handler = umockdev_ioctl_base_new();
    g_object_set_data_full(G_OBJECT(node->handler), "tovix-node", node,
                           [](gpointer n) { delete static_cast<Node*>(n); });
    g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(&Impl::on_ioctl), node);
    g_signal_connect(node->handler, "client-vanished", G_CALLBACK(&Impl::on_vanished), node);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed, devnode.c_str(), node->handler, &error)) {
      std::string message = error ? error->message : "attach failed";
      g_clear_error(&error);
      throw std::runtime_error("umockdev attach: " + message);
    }
    std::lock_guard lock(state_mutex);
    nodes.push_back(node);
    return node;
  }

  void add_device(bool as_accessory) {
    const std::uint16_t pid = as_accessory ? 0x2D01 : options.pid;
    const std::uint16_t vid = as_accessory ? 0x18D1 : options.vid;
    const int devnum = as_accessory ? 15 : 14;
    char node[32];
    std::snprintf(node, sizeof node, "bus/usb/001/%03d", devnum);
    char ids[128];
    std::snprintf(ids, sizeof ids, "A: idVendor=%04x\nA: idProduct=%04x\nA: bcdDevice=0404\n", vid, pid);
    std::string extra = ids;
    extra += "A: manufacturer=" + options.manufacturer + "\nA: product=" + options.product + "\n";
    if (options.serial) extra += "A: serial=" + *options.serial + "\n";
    const std::string record = device_record("/devices/usb1/1-3/1-3.2", node, devnum,
                                             descriptors(vid, pid, options.serial.has_value()), extra);
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error)) {
      std::string message = error ? error->message : "add failed";
      g_clear_error(&error);
      throw std::runtime_error("umockdev add: " + message);
    }
    present = true;
    attach(std::string("/dev/") + node);
  }

  void remove_phone() {
    umockdev_testbed_uevent(testbed, kPhoneSysfs, "remove");
    umockdev_testbed_remove_device(testbed, kPhoneSysfs);
    present = false;
  }

  // START takes effect once the request is answered: the phone drops off and comes back as an accessory.
  void reenumerate() {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    {
      std::lock_guard lock(state_mutex);
      for (Node* node : nodes) node->gone = true;
    }
    remove_phone();
    add_device(true);
    umockdev_testbed_uevent(testbed, kPhoneSysfs, "add");
    std::lock_guard lock(state_mutex);
    accessory = true;
    changed.notify_all();
  }

  // The accessory driver's answer to one control request: the bytes of an IN answer, or -EPIPE.
  int answer(const PhoneRequest& r, std::vector<std::uint8_t>& in) {
    if (stalled.contains(r.request)) return -EPIPE;
    if (r.request_type == 0x80 && r.request == kGetDescriptor && (r.value >> 8) == 3) {
      switch (r.value & 0xFF) {
        case 0:
          in = {4, 3, 0x09, 0x04};
          return 0;
        case 1:
          in = string_descriptor(options.manufacturer);
          return 0;
        case 2:
          in = string_descriptor(options.product);
          return 0;
        case 3:
          if (!options.serial) return -EPIPE;
          in = string_descriptor(*options.serial);
          return 0;
        default:
          return -EPIPE;
      }
    }
    if (r.request_type == 0xC0 && r.request == kGetProtocol) {
      in = {static_cast<std::uint8_t>(options.protocol & 0xFF), static_cast<std::uint8_t>(options.protocol >> 8)};
      return 0;
    }
    if (r.request_type != 0x40) return -EPIPE;
    switch (r.request) {
      case kSendString: {
        std::string text(r.data.begin(), r.data.end());
        if (!text.empty() && text.back() == '\0') text.pop_back();
        strings[r.index] = text;
        return 0;
      }
      case kStart:
        if (accessory || started) return 0;
        started = true;
        reenumeration = std::thread([this] { reenumerate(); });
        return 0;
      case kRegisterHid:
        if (hid.contains(r.value) || r.index == 0) return -EPIPE;
        hid[r.value] = PhoneHidDevice{r.index, {}, {}};
        return 0;
      case kUnregisterHid:
        return hid.erase(r.value) ? 0 : -EPIPE;
      case kSetHidReportDesc: {
        auto it = hid.find(r.value);
        // Chunks must follow one another exactly and stay inside the announced length.
        if (it == hid.end() || r.index != it->second.descriptor.size() ||
            r.index + r.data.size() > it->second.descriptor_length) {
          return -EPIPE;
        }
        it->second.descriptor.insert(it->second.descriptor.end(), r.data.begin(), r.data.end());
        return 0;
      }
      case kSendHidEvent: {
        auto it = hid.find(r.value);
        if (it == hid.end() || it->second.descriptor.size() != it->second.descriptor_length) return -EPIPE;
        it->second.events.push_back(r.data);
        return 0;
      }
      default:
        return -EPIPE;
    }
  }

  // A closed file takes its URBs with it.
  static void on_vanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    Node* node = static_cast<Node*>(user);
    std::lock_guard lock(node->phone_mutex);
    auto it = node->finished.find(client);
    if (it == node->finished.end()) return;
    for (UMockdevIoctlData* d : it->second) g_object_unref(d);
    node->finished.erase(it);
  }

  // Hands back the file's oldest finished URB. As in the kernel, URBs that finished before the phone went stay
  // reapable; only a file with none left learns that the device is gone. A host whose URB is answered with
  // ENODEV instead never sees it end: libusb waits for its disconnect on the file's poll, which the emulated node
  // never gives.
  static void reap(Node* node, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    auto& finished = node->finished[client];
    if (finished.empty()) {
      umockdev_ioctl_client_complete(client, -1, node->gone ? ENODEV : EAGAIN);
      return;
    }
    UMockdevIoctlData* done = finished.front();
    finished.pop_front();
    GError* error = nullptr;
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
    umockdev_ioctl_data_set_ptr(d, 0, done);
    g_object_unref(done);
    umockdev_ioctl_client_complete(client, 0, 0);
  }

  static gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    Node* node = static_cast<Node*>(user);
    std::lock_guard held(node->phone_mutex);
    Impl* self = node->phone;
    if (self == nullptr) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return TRUE;
    }
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    GError* error = nullptr;
    std::unique_lock lock(self->state_mutex);

    if (request == USBDEVFS_GET_CAPABILITIES) {
      UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), &error);
      guint32 caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
      umockdev_ioctl_data_update(d, 0, reinterpret_cast<guint8*>(&caps), sizeof caps);
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
    if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
      reap(node, client, arg);
      return TRUE;
    }
    if (node->gone) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return TRUE;
    }
    if (request == USBDEVFS_SUBMITURB) {
      UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
      auto* urb = reinterpret_cast<usbdevfs_urb*>(d->data);
      UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(d, offsetof(usbdevfs_urb, buffer), urb->buffer_length,
                                                              &error);
      const auto* setup = reinterpret_cast<const usb_ctrlrequest*>(buffer->data);
      PhoneRequest r{setup->bRequestType, setup->bRequest, setup->wValue, setup->wIndex, setup->wLength, {},
                     node->devnode};
      const bool in = (setup->bRequestType & 0x80) != 0;
      if (!in) r.data.assign(buffer->data + 8, buffer->data + 8 + setup->wLength);
      r.at_us = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
      self->requests.push_back(r);
      if (self->held.contains(r.request)) {
        self->changed.notify_all();
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
      }
      std::vector<std::uint8_t> answer;
      const int status = self->answer(r, answer);
      int actual = 0;
      if (status == 0 && in) {
        actual = static_cast<int>(std::min<std::size_t>(answer.size(), setup->wLength));
        umockdev_ioctl_data_update(buffer, 8, answer.data(), actual);
      } else if (status == 0) {
        actual = setup->wLength;
      }
      urb->status = status;
      urb->actual_length = actual;
      umockdev_ioctl_data_update(d, 0, reinterpret_cast<guint8*>(urb), sizeof *urb);
      node->finished[client].push_back(static_cast<UMockdevIoctlData*>(g_object_ref(d)));
      self->changed.notify_all();
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
    return TRUE;
  }
};

UsbPhone::UsbPhone(PhoneOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->accessory = impl_->options.accessory;
  impl_->testbed = shared_testbed();
  impl_->add_device(impl_->accessory);
  // A libusb already running learns of the phone through its uevent, as after a real plug-in.
  umockdev_testbed_uevent(impl_->testbed, kPhoneSysfs, "add");
}

UsbPhone::~UsbPhone() {
  if (impl_->reenumeration.joinable()) impl_->reenumeration.join();
  if (impl_->present) impl_->remove_phone();
  for (Node* node : impl_->nodes) {
    umockdev_testbed_detach_ioctl(impl_->testbed, node->devnode.c_str(), nullptr);
    node->detach();
    g_object_unref(node->handler);  // the node goes with the handler's last reference
  }
}

bool UsbPhone::under_umockdev() {
  // The wrapper preloads the library that redirects /dev and /sys into the testbed.
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::string_view(preload).find("umockdev-preload") != std::string_view::npos;
}

void UsbPhone::unplug() {
  if (impl_->reenumeration.joinable()) impl_->reenumeration.join();
  {
    std::lock_guard lock(impl_->state_mutex);
    for (Node* node : impl_->nodes) node->gone = true;
    impl_->hid.clear();  // the phone forgets every HID device of a host that went away
  }
  impl_->remove_phone();
}

void UsbPhone::stall(std::uint8_t request) {
  std::lock_guard lock(impl_->state_mutex);
  impl_->stalled.insert(request);
}

void UsbPhone::hold(std::uint8_t request) {
  std::lock_guard lock(impl_->state_mutex);
  impl_->held.insert(request);
}

std::vector<PhoneRequest> UsbPhone::requests() const {
  std::lock_guard lock(impl_->state_mutex);
  return impl_->requests;
}

std::vector<PhoneRequest> UsbPhone::vendor_requests() const {
  std::vector<PhoneRequest> out;
  for (PhoneRequest& r : requests()) {
    if (r.request != kGetDescriptor) out.push_back(std::move(r));
  }
  return out;
}

std::map<std::uint16_t, PhoneHidDevice> UsbPhone::hid_devices() const {
  std::lock_guard lock(impl_->state_mutex);
  return impl_->hid;
}

std::map<std::uint16_t, std::string> UsbPhone::accessory_strings() const {
  std::lock_guard lock(impl_->state_mutex);
  return impl_->strings;
}

bool UsbPhone::in_accessory_mode() const {
  std::lock_guard lock(impl_->state_mutex);
  return impl_->accessory;
}

bool UsbPhone::wait_for_accessory(int ms) const {
  std::unique_lock lock(impl_->state_mutex);
  return impl_->changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return impl_->accessory; });
}

std::vector<PhoneRequest> UsbPhone::requests_after(std::size_t seen, int ms) const {
  std::unique_lock lock(impl_->state_mutex);
  impl_->changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return impl_->requests.size() > seen; });
  if (impl_->requests.size() <= seen) return {};
  return {impl_->requests.begin() + static_cast<std::ptrdiff_t>(seen), impl_->requests.end()};
}

}  // namespace tovix::fakes
