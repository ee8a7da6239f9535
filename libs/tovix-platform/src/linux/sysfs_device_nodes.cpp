// Linux stand-in for the device installation services: the USB devices and interfaces of sysfs, named the way
// Windows names its USB nodes.
//
// A composite device (several interfaces, device class 0 or the interface-association triple EF/02/01) is one
// parent node followed by one node per interface of its active configuration; any other device is one node whose
// class comes from its single interface. An interface claimed from user space (usbfs, which is what libusb holds)
// reports the service WinUSB, the driver that gives a Windows program the same access; a composite parent reports
// usbccgp.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "tovix/platform/device_nodes.hpp"

namespace tovix::platform {
namespace {

namespace fs = std::filesystem;

// Strips the line end that sysfs puts after a value. A file that cannot be opened gives nullopt,
// while an empty one gives an empty string, so callers can tell a missing attribute from a blank
// one.
std::optional<std::string> read_attribute(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The whole text, apart from spaces around it, must be a number in the given base that fits an
// unsigned. " 1" reads as 1, but "0x10" gives nullopt even in base 16, because from_chars takes no
// prefix and stops at the x. Blank text gives nullopt too.
std::optional<unsigned> read_number(const fs::path& file, int base) {
  auto text = read_attribute(file);
  if (!text) return std::nullopt;
  std::string_view view = *text;
  while (!view.empty() && view.front() == ' ') view.remove_prefix(1);
  while (!view.empty() && view.back() == ' ') view.remove_suffix(1);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value, base);
  if (ec != std::errc{} || end != view.data() + view.size() || view.empty()) return std::nullopt;
  return value;
}

// sysfs links a bound device to its driver's directory, so the last part of the link target is the
// driver's name. Without the link no driver is bound.
std::optional<std::string> driver_name(const fs::path& dir) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(dir / "driver", ec);
  if (ec) return std::nullopt;
  return target.filename().string();
}

std::string windows_service(const std::string& linux_driver) {
  return linux_driver == "usbfs" ? "WinUSB" : linux_driver;
}

struct ClassTriple {
  unsigned cls = 0, sub = 0, prot = 0;
};

// device_dir is set for interface nodes too, since the vendor and product ids and the manufacturer
// are kept with the device. At most one of interface_dir and single_interface is set; a composite
// parent and a device without active interfaces have neither.
struct Node {
  fs::path device_dir;
  std::string device_name;
  std::optional<fs::path> interface_dir;     // set for interface nodes of a composite device
  std::optional<fs::path> single_interface;  // the one interface of a non-composite device
  bool composite_parent = false;
};

// The prefix picks the attribute set: "bInterface" reads bInterfaceClass, bInterfaceSubClass and
// bInterfaceProtocol. One unreadable part makes the whole triple absent, so no id is built from a
// half-read class.
std::optional<ClassTriple> read_triple(const fs::path& dir, std::string_view prefix) {
  auto cls = read_number(dir / fmt::format("{}Class", prefix), 16);
  auto sub = read_number(dir / fmt::format("{}SubClass", prefix), 16);
  auto prot = read_number(dir / fmt::format("{}Protocol", prefix), 16);
  if (!cls || !sub || !prot) return std::nullopt;
  return ClassTriple{*cls, *sub, *prot};
}

// Goes from the most specific id to the least. The triple 08/06/50 with kind "Class" gives
// USB\Class_08&SubClass_06&Prot_50, then the same without the protocol, then USB\Class_08.
std::vector<std::string> class_ids(std::string_view kind, const ClassTriple& t) {
  return {fmt::format("USB\\{}_{:02x}&SubClass_{:02x}&Prot_{:02x}", kind, t.cls, t.sub, t.prot),
          fmt::format("USB\\{}_{:02x}&SubClass_{:02x}", kind, t.cls, t.sub),
          fmt::format("USB\\{}_{:02x}", kind, t.cls)};
}

// The serial becomes the last part of an instance id, where a backslash separates parts and an
// ampersand separates fields, so only characters without such a meaning pass. An empty serial
// fails as well.
bool plain_serial(const std::string& serial) {
  return !serial.empty() && std::all_of(serial.begin(), serial.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.';
  });
}

// Keeps paths, not values: each query reads sysfs again. A device unplugged after the walk
// therefore keeps its index, but its attributes turn up as absent.
class SysfsNodeSet final : public DeviceNodeSet {
 public:
  explicit SysfsNodeSet(std::vector<Node> nodes) : nodes_(std::move(nodes)) {}

  NodeLookup node_at(std::uint32_t index) override {
    return index < nodes_.size() ? NodeLookup::found : NodeLookup::no_more_items;
  }

  // The two id lists are encoded as lists of strings, everything else as a single text. Empty
  // results are reported as absent, so a caller does not get a blob holding nothing but
  // terminators.
  std::optional<std::vector<std::uint8_t>> property(std::uint32_t index, NodeProperty which) override {
    if (index >= nodes_.size()) return std::nullopt;
    const Node& node = nodes_[index];
    if (which == NodeProperty::hardware_ids || which == NodeProperty::compatible_ids) {
      auto items = which == NodeProperty::hardware_ids ? hardware_ids(node) : compatible_ids(node);
      if (items.empty()) return std::nullopt;
      return encode_list_property(items);
    }
    auto text = text_property(node, which);
    if (!text || text->empty()) return std::nullopt;
    return encode_text_property(*text);
  }

  std::optional<std::u16string> instance_id(std::uint32_t index) override {
    if (index >= nodes_.size()) return std::nullopt;
    const Node& node = nodes_[index];
    auto ids = vid_pid(node);
    if (!ids) return std::nullopt;
    std::string id = fmt::format("USB\\VID_{:04X}&PID_{:04X}", ids->first, ids->second);
    // An interface node is told apart from its parent by the MI field and by its directory name:
    // 1-1:1.0 of device 18D1/4EE7 becomes USB\VID_18D1&PID_4EE7&MI_00\1-1&1.0.
    if (node.interface_dir) {
      auto number = read_number(*node.interface_dir / "bInterfaceNumber", 16);
      if (!number) return std::nullopt;
      std::string suffix = node.interface_dir->filename().string();
      std::replace(suffix.begin(), suffix.end(), ':', '&');
      id += fmt::format("&MI_{:02X}\\{}", *number, suffix);
    } else {
      auto serial = read_attribute(node.device_dir / "serial");
      // Without a usable serial the sysfs name, such as 1-2, takes its place. It is unique among
      // the devices present, but it follows the port and not the device.
      id += "\\" + (serial && plain_serial(*serial) ? *serial : node.device_name);
    }
    return utf8_to_utf16(id);
  }

  // A node with a driver bound works; one without has the problem Windows gives a node with no driver installed.
  std::optional<NodeStatus> status(std::uint32_t index) override {
    if (index >= nodes_.size()) return std::nullopt;
    // A composite parent has the service usbccgp in every case, so it counts as started whatever
    // its interfaces are bound to.
    if (service(nodes_[index])) return NodeStatus{kNodeDriverLoaded | kNodeStarted, 0};
    return NodeStatus{kNodeHasProblem, kProblemFailedInstall};
  }

 private:
  static std::optional<std::pair<unsigned, unsigned>> vid_pid(const Node& node) {
    auto vid = read_number(node.device_dir / "idVendor", 16);
    auto pid = read_number(node.device_dir / "idProduct", 16);
    if (!vid || !pid) return std::nullopt;
    return std::pair{*vid, *pid};
  }

  // The id with the revision comes first, as the more specific one, and is left out when bcdDevice
  // cannot be read. An interface node without a readable number gets no ids at all, since ids
  // without the MI field would be those of its parent.
  static std::vector<std::string> hardware_ids(const Node& node) {
    auto ids = vid_pid(node);
    if (!ids) return {};
    const std::string base = fmt::format("USB\\VID_{:04X}&PID_{:04X}", ids->first, ids->second);
    auto rev = read_number(node.device_dir / "bcdDevice", 16);
    std::string mi;
    if (node.interface_dir) {
      auto number = read_number(*node.interface_dir / "bInterfaceNumber", 16);
      if (!number) return {};
      mi = fmt::format("&MI_{:02X}", *number);
    }
    std::vector<std::string> out;
    if (rev) out.push_back(fmt::format("{}&REV_{:04X}{}", base, *rev, mi));
    out.push_back(base + mi);
    return out;
  }

  static std::vector<std::string> compatible_ids(const Node& node) {
    if (node.interface_dir) {
      auto t = read_triple(*node.interface_dir, "bInterface");
      return t ? class_ids("Class", *t) : std::vector<std::string>{};
    }
    auto device = read_triple(node.device_dir, "bDevice");
    if (!device) return {};
    if (node.composite_parent) {
      auto ids = class_ids("DevClass", *device);
      ids.push_back("USB\\COMPOSITE");
      return ids;
    }
    // In USB a device class of 0 means that the class is given by the interface, so the ids come
    // from there. If that interface's triple cannot be read the list stays empty and does not fall
    // back to class 00.
    if (device->cls == 0 && node.single_interface) {
      auto t = read_triple(*node.single_interface, "bInterface");
      return t ? class_ids("Class", *t) : std::vector<std::string>{};
    }
    return class_ids("Class", *device);
  }

  // The parent is answered before any path is looked at, because it has no interface directory of
  // its own. The driver link is read from the interface, where Linux binds its USB interface
  // drivers.
  static std::optional<std::string> service(const Node& node) {
    if (node.composite_parent) return "usbccgp";
    const auto& dir = node.interface_dir ? node.interface_dir : node.single_interface;
    if (!dir) return std::nullopt;
    auto driver = driver_name(*dir);
    if (!driver) return std::nullopt;
    return windows_service(*driver);
  }

  static std::optional<std::string> text_property(const Node& node, NodeProperty which) {
    switch (which) {
      case NodeProperty::service:
        return service(node);
      case NodeProperty::class_name:
      case NodeProperty::class_guid:
        return setup_class(node, which == NodeProperty::class_guid);
      case NodeProperty::manufacturer:
        return read_attribute(node.device_dir / "manufacturer");
      // An interface without a string of its own is described by the product name of its device.
      // The bus-reported description below has no such fallback and stays absent.
      case NodeProperty::device_desc: {
        if (node.interface_dir) {
          if (auto name = read_attribute(*node.interface_dir / "interface")) return name;
        }
        return read_attribute(node.device_dir / "product");
      }
      case NodeProperty::bus_reported_desc:
        return node.interface_dir ? read_attribute(*node.interface_dir / "interface")
                                  : read_attribute(node.device_dir / "product");
      case NodeProperty::friendly_name:
      case NodeProperty::driver_inf_path:
      // property() answers the two id lists before it gets here; these cases keep the switch
      // complete.
      case NodeProperty::hardware_ids:
      case NodeProperty::compatible_ids:
        return std::nullopt;
    }
    return std::nullopt;
  }

  // The setup classes whose choice does not depend on an installed INF.
  static std::optional<std::string> setup_class(const Node& node, bool guid) {
    struct Known {
      const char* name;
      const char* guid;
    };
    static constexpr Known kUsb{"USB", "{36FC9E60-C465-11CF-8056-444553540000}"};
    static constexpr Known kHid{"HIDClass", "{745A17A0-74D3-11D0-B6FE-00A0C90F57DA}"};
    static constexpr Known kUsbDevice{"USBDevice", "{88BAE032-5A81-49F0-BC3D-A4FF138216D6}"};
    std::optional<Known> known;
    auto svc = service(node);
    // The order matters: an interface of class 3 held through usbfs reports USBDevice, because the
    // WinUSB service is tested before the interface class is read.
    if (node.composite_parent) {
      known = kUsb;
    } else if (svc && *svc == "WinUSB") {
      known = kUsbDevice;
    } else {
      const auto& dir = node.interface_dir ? node.interface_dir : node.single_interface;
      auto t = dir ? read_triple(*dir, "bInterface") : std::nullopt;
      if (t && t->cls == 0x09) known = kUsb;
      if (t && t->cls == 0x03) known = kHid;
    }
    if (!known) return std::nullopt;
    return std::string(guid ? known->guid : known->name);
  }

  std::vector<Node> nodes_;
};

// Orders "1-1.10" after "1-1.9": digit runs compare by value.
bool natural_less(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      // Both runs are compared as whole numbers: after the equal "1-1." the runs 10 and 9 decide,
      // while a comparison by character would put 10 first. Runs of equal value are skipped whole,
      // and the comparison goes on behind them.
      const auto na = std::stoull(a.substr(i, ei - i)), nb = std::stoull(b.substr(j, ej - j));
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // One name is used up here, so the one with less left comes first: "1-1" sorts before "1-1.1", a
  // hub before what is plugged into it.
  return a.size() - i < b.size() - j;
}

class SysfsDeviceNodeSource final : public DeviceNodeSource {
 public:
  explicit SysfsDeviceNodeSource(fs::path root) : root_(std::move(root)) {}

  // Walks the root once for each call and fixes the node order for the returned set. Devices and
  // interfaces lie side by side in that directory, so they are first split by name and then
  // matched up again.
  Result<std::unique_ptr<DeviceNodeSet>> open_present() override {
    std::error_code ec;
    std::vector<std::string> devices, interfaces;
    for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      (name.find(':') == std::string::npos ? devices : interfaces).push_back(std::move(name));
    }
    // ec holds an error from opening the directory as well as one from a later step, and both end
    // the loop. Testing it afterwards turns a partly read directory into a failure and not into a
    // short list.
    if (ec) return fail_os("device_nodes_unavailable", ec, "read " + root_.string());
    // A directory is listed in no particular order; sorting gives the same devices the same
    // indexes on each walk.
    std::sort(devices.begin(), devices.end(), natural_less);
    std::sort(interfaces.begin(), interfaces.end(), natural_less);

    std::vector<Node> nodes;
    for (const auto& name : devices) {
      const fs::path dir = root_ / name;
      auto config = read_number(dir / "bConfigurationValue", 10);
      std::vector<fs::path> active;
      if (config) {
        // Both separators are needed. The colon keeps 1-1 from taking 1-1.2:1.0, which belongs to
        // a device behind it, and the final dot keeps configuration 1 from matching 1-1:10.0.
        const std::string prefix = fmt::format("{}:{}.", name, *config);
        for (const auto& iface : interfaces) {
          if (iface.starts_with(prefix)) active.push_back(root_ / iface);
        }
      }
      auto device = read_triple(dir, "bDevice");
      const bool iad = device && device->cls == 0xEF && device->sub == 0x02 && device->prot == 0x01;
      const bool composite = active.size() > 1 && device && (device->cls == 0 || iad);
      Node parent{dir, name, std::nullopt, std::nullopt, composite};
      // A device with several interfaces whose class is neither 0 nor the association triple also
      // comes here, and its first interface then supplies the service.
      if (!composite && !active.empty()) parent.single_interface = active.front();
      nodes.push_back(parent);
      if (composite) {
        for (const auto& iface : active) nodes.push_back(Node{dir, name, iface, std::nullopt, false});
      }
    }
    return std::make_unique<SysfsNodeSet>(std::move(nodes));
  }

 private:
  fs::path root_;
};

}  // namespace

// The root is only stored here; nothing is read before open_present(), so a missing directory
// shows up there as an error.
std::unique_ptr<DeviceNodeSource> make_sysfs_device_node_source(std::filesystem::path usb_devices_root) {
  return std::make_unique<SysfsDeviceNodeSource>(std::move(usb_devices_root));
}

std::unique_ptr<DeviceNodeSource> make_system_device_node_source() {
  return make_sysfs_device_node_source(kSysfsUsbDevicesRoot);
}

}  // namespace tovix::platform
